"""Image files for the size-limit tests, made at test time: a PNG header that declares a
huge picture (with valid checksums, so that Pillow opens it lazily) is a few dozen bytes."""
import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bomb(width, height):
    """An 8-bit grey PNG declaring width x height pixels, with one row of image data."""
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(b"\0\0"))
            + _chunk(b"IEND", b""))
