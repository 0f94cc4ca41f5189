/*
 * Decodes and encodes JPEG in memory, one row at a time, directly from or into cv::Mat rows where
 * the layouts agree. The library reports fatal errors through a callback that must not return, so
 * both directions set a jump target first and clean up there. Lesser faults in the data arrive as
 * warnings, which decoding gathers into the damaged flag while it carries on.
 */
#include "codecs/jpeg_codec.hpp"

// jpeglib.h needs the standard I/O declarations first, and jerror.h the configuration
// that jpeglib.h brings in.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <jerror.h>

namespace tavrin::codecs {
namespace {

constexpr int kEndOfImageMarker = 0xD9;

struct ErrorManager {
  jpeg_error_mgr base;  // first, so that the library's pointer to it is one to this
  std::jmp_buf jump;
  bool damaged;
};

// Only warnings about the compressed data count; others, such as an odd header version, leave the
// flag alone.
bool is_damage_warning(const jpeg_error_mgr& error) {
  switch (error.msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    case JWRN_EXTRANEOUS_DATA:
      // The second parameter is the marker found after the stray bytes. Padding before the
      // end-of-image marker costs no pixels, but stray bytes before another marker mean damage.
      return error.msg_parm.i[1] != kEndOfImageMarker;
    default:
      return false;
  }
}

extern "C" void stop_on_error(j_common_ptr info) {
  // The library's default handler would end the process.
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

extern "C" void note_warning(j_common_ptr info, int level) {
  auto* error = reinterpret_cast<ErrorManager*>(info->err);
  // Negative levels are warnings; zero and above are trace messages.
  if (level < 0 && is_damage_warning(error->base)) error->damaged = true;
}

// CMYK as Adobe writes it (inverted) to blue-green-red, the way OpenCV converts it.
void cmyk_row_to_bgr(const unsigned char* cmyk, unsigned char* bgr, unsigned width) {
  for (unsigned x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    // Results stay within 0 to k, so no clamping is needed. With k 200 and cmyk[0] 55, red is 200
    // - ((200 * 200) >> 8) = 200 - 156 = 44; with cmyk[0] 255 it is 200.
    const int k = cmyk[3];
    bgr[2] = static_cast<unsigned char>(k - (((255 - cmyk[0]) * k) >> 8));
    bgr[1] = static_cast<unsigned char>(k - (((255 - cmyk[1]) * k) >> 8));
    bgr[0] = static_cast<unsigned char>(k - (((255 - cmyk[2]) * k) >> 8));
  }
}

// The decoding proper, with only plain C objects alive across the library's calls (longjmp
// skips destructors): `pixels` is allocated by the caller once the size is known.
bool decode_into(std::span<const unsigned char> jpeg, cv::Mat& bgr, bool& damaged) {
  jpeg_decompress_struct info{};
  ErrorManager error{};
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = stop_on_error;
  error.base.emit_message = note_warning;
  if (setjmp(error.jump) != 0) {
    // An error can arrive before creation is complete; info starts zeroed, so destroying it then
    // finds nothing to release.
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Known only once the header is read, and the output colour space must be set before
  // decompression starts.
  const bool cmyk = info.num_components == 4;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  bgr.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
  // One row of four bytes a pixel, since CMYK does not fit the three-byte rows of bgr. It belongs
  // to the library's image pool, so it is released with info, after an error too.
  JSAMPARRAY spare = cmyk ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                      JPOOL_IMAGE, info.output_width * 4, 1)
                          : nullptr;
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row address must be taken before the
    // call.
    unsigned char* row = bgr.ptr<unsigned char>(static_cast<int>(info.output_scanline));
    if (cmyk) {
      jpeg_read_scanlines(&info, spare, 1);
      cmyk_row_to_bgr(spare[0], row, info.output_width);
    } else {
      JSAMPROW rows[1] = {row};
      jpeg_read_scanlines(&info, rows, 1);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Copied only after finishing, because that step reads on to the end of the image and may still
  // warn.
  damaged = error.damaged;
  return true;
}

}  // namespace

JpegPicture decode_jpeg(std::span<const unsigned char> jpeg) {
  JpegPicture picture;
  // A failure midway may leave bgr allocated and partly filled, so a fresh empty picture is
  // returned instead.
  if (!decode_into(jpeg, picture.bgr, picture.damaged)) return {};
  return picture;
}

std::vector<unsigned char> encode_jpeg(const cv::Mat& picture, int quality) {
  if (picture.depth() != CV_8U || (picture.channels() != 3 && picture.channels() != 1) ||
      picture.empty()) {
    return {};
  }
  jpeg_compress_struct info{};
  ErrorManager error{};
  // Left null so that jpeg_mem_dest allocates it; destroying info does not release it, hence the
  // separate free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = stop_on_error;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.cols);
  info.image_height = static_cast<JDIMENSION>(picture.rows);
  info.input_components = picture.channels();
  info.in_color_space = picture.channels() == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
  // The defaults depend on the input colour space and include a quality, so they go after the
  // former and before jpeg_set_quality.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library takes rows as non-const pointers but only reads them.
    JSAMPROW rows[1] = {const_cast<unsigned char*>(
        picture.ptr<unsigned char>(static_cast<int>(info.next_scanline)))};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The size is final only once compression has finished.
  std::vector<unsigned char> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

}  // namespace tavrin::codecs
