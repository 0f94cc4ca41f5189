"""The Python entries refuse pictures over the size limit before decoding them, and read
only regular files, as the C++ file entry does."""
import os
import threading

import pytest
from PIL import Image

from image_bombs import png_bomb
from package_stand_ins import DescribingReader
from tavrin_anpr import _native, tavrin_anpr_from_image_file, tavrin_anpr_from_pil

TOO_LARGE = "^Failed to load image: 32768x32768 pixels is more than the limit of 178956970 pixels$"


def test_the_limit_is_the_image_librarys_bomb_limit():
    assert _native.MAX_IMAGE_PIXELS == 178956970 == 2 * Image.MAX_IMAGE_PIXELS


def test_file_entry_refuses_a_bomb_by_path_and_as_an_open_file(tmp_path):
    bomb = tmp_path / "bomb.png"
    bomb.write_bytes(png_bomb(32768, 32768))
    with pytest.raises(ValueError, match=TOO_LARGE):
        tavrin_anpr_from_image_file(DescribingReader(), str(bomb))
    with open(bomb, "rb") as opened, pytest.raises(ValueError, match=TOO_LARGE):
        tavrin_anpr_from_image_file(DescribingReader(), opened)


def test_picture_entry_refuses_a_picture_that_is_not_loaded_yet(tmp_path, monkeypatch):
    bomb = tmp_path / "bomb.png"
    bomb.write_bytes(png_bomb(32768, 32768))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)  # Pillow's own guard switched off
    with Image.open(bomb) as picture, pytest.raises(ValueError, match=TOO_LARGE):
        tavrin_anpr_from_pil(DescribingReader(), picture)


def test_file_entry_reads_only_regular_files(tmp_path):
    fifo = tmp_path / "queue.png"
    os.mkfifo(fifo)
    zero = tmp_path / "zero.png"
    zero.symlink_to("/dev/zero")
    for special in (fifo, zero):
        # In a thread with a deadline, so that a regression fails instead of hanging.
        outcome = []
        def load(path=special):
            try:
                tavrin_anpr_from_image_file(DescribingReader(), str(path))
            except ValueError as error:
                outcome.append(str(error))
        worker = threading.Thread(target=load, daemon=True)
        worker.start()
        worker.join(timeout=10)
        assert outcome == ["Failed to load image: not a regular file"], special
