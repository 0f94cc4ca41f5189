#include "codecs/png_codec.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace tavrin::codecs {
namespace {

struct Reading {
  std::span<const unsigned char> data;
  std::size_t at = 0;
};

extern "C" void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
  if (reading->data.size() - reading->at < count) png_error(png, "unexpected end of data");
  std::memcpy(out, reading->data.data() + reading->at, count);
  reading->at += count;
}

extern "C" void write_to_vector(png_structp png, png_bytep data, png_size_t count) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + count);
}

extern "C" void flush_nothing(png_structp) {}

// Warnings are not errors: the picture decodes the same either way.
extern "C" void ignore_warning(png_structp, png_const_charp) {}

// Only plain C objects live across the library's calls (png_error longjmps), so the rows
// are given by the caller's picture, allocated once the size is known.
bool decode_into(std::span<const unsigned char> png_bytes, cv::Mat& bgr) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Set after setjmp and read after a jump back: volatile, or its value would be unknown.
  png_bytep* volatile rows = nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_free(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  Reading reading{png_bytes, 0};
  png_set_read_fn(png, &reading, read_from_memory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const int color_type = png_get_color_type(png, info);
  // The transformations OpenCV asks for when it reads a picture as three-channel colour.
  if (bit_depth == 16) png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if ((color_type & PNG_COLOR_MASK_COLOR) != 0) {
    png_set_bgr(png);
  } else {
    png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3) {
    png_error(png, "unexpected row layout");
  }
  bgr.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  rows = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * height));
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = bgr.ptr<unsigned char>(static_cast<int>(y));
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_free(png, rows);
  rows = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool encode_into(const cv::Mat& picture, std::vector<unsigned char>& bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &bytes, write_to_vector, flush_nothing);
  // Fast and still small for drawings on photos, as OpenCV writes by default.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  const bool colour = picture.channels() == 3;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.cols), static_cast<png_uint_32>(picture.rows), 8,
               colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (colour) png_set_bgr(png);
  for (int y = 0; y < picture.rows; ++y) {
    // The library takes rows as non-const pointers but only reads them.
    png_write_row(png, const_cast<png_bytep>(picture.ptr<unsigned char>(y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

cv::Mat decode_png(std::span<const unsigned char> png) {
  cv::Mat bgr;
  if (!decode_into(png, bgr)) return {};
  return bgr;
}

std::vector<unsigned char> encode_png(const cv::Mat& picture) {
  if (picture.depth() != CV_8U || (picture.channels() != 3 && picture.channels() != 1) ||
      picture.empty()) {
    return {};
  }
  std::vector<unsigned char> bytes;
  if (!encode_into(picture, bytes)) return {};
  return bytes;
}

}  // namespace tavrin::codecs
