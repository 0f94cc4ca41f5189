#include "recognition/jpeg_damage.hpp"

// jpeglib.h needs the standard I/O declarations first, and jerror.h the configuration
// that jpeglib.h brings in.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

namespace tavrin {
namespace {

constexpr int kEndOfImageMarker = 0xD9;

struct ErrorManager {
  jpeg_error_mgr base;  // first, so that the library's pointer to it is one to this
  std::jmp_buf jump;
  bool damaged;
};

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
      return error.msg_parm.i[1] != kEndOfImageMarker;
    default:
      return false;
  }
}

extern "C" void stop_on_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

extern "C" void note_warning(j_common_ptr info, int level) {
  auto* error = reinterpret_cast<ErrorManager*>(info->err);
  if (level < 0 && is_damage_warning(error->base)) error->damaged = true;
}

}  // namespace

bool jpeg_data_damaged(std::span<const unsigned char> jpeg) {
  // Only plain C objects live in this function: longjmp skips destructors.
  jpeg_decompress_struct info{};
  ErrorManager error{};
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = stop_on_error;
  error.base.emit_message = note_warning;
  if (setjmp(error.jump) != 0) {
    // A stream the library gives up on is damaged as well (the decoder would have failed).
    jpeg_destroy_decompress(&info);
    return true;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Every coefficient is still entropy-decoded, so every fault is met; only the
  // reconstruction is cut down.
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  }
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                            info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  const bool damaged = error.damaged;
  jpeg_destroy_decompress(&info);
  return damaged;
}

}  // namespace tavrin
