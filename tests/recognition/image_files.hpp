// Image files for the decoding tests, made at test time so that nothing large is committed:
// small real files from the encoder, files whose header declares a huge picture
// (decompression bombs: a few bytes each) and cut-off JPEG streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>

namespace tavrin::testing {

inline std::string big_endian(std::uint64_t value, int bytes) {
  std::string text;
  for (int i = bytes - 1; i >= 0; --i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return text;
}

inline std::string little_endian(std::uint64_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return text;
}

// A picture that compresses poorly enough for its JPEG to carry real scan data.
inline cv::Mat test_picture(int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
  return picture;
}

// The picture encoded in the format of `extension` (".png", ".jpg", ...).
inline std::string encoded(const std::string& extension, const cv::Mat& picture) {
  std::vector<unsigned char> bytes;
  if (!cv::imencode(extension, picture, bytes))
    throw std::runtime_error("cannot encode " + extension);
  return {bytes.begin(), bytes.end()};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return big_endian(data.size(), 4) + body + big_endian(crc, 4);
}

// A well-formed PNG header (IHDR with its checksum, 8-bit grey) for a picture of any size,
// with one row of image data and the end chunk: about 60 bytes.
inline std::string png_bomb(std::uint32_t width, std::uint32_t height) {
  const std::string header =
      big_endian(width, 4) + big_endian(height, 4) + std::string("\x08\0\0\0\0", 5);
  const std::string row(2, '\0');
  std::string deflated(64, '\0');
  uLongf size = deflated.size();
  compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
           reinterpret_cast<const Bytef*>(row.data()), row.size());
  deflated.resize(size);
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", deflated) +
         png_chunk("IEND", "");
}

// A complete, valid 8-bit grey PNG of width x height black pixels, deflated row by row so
// that even a picture past the pixel limit takes little memory and time to make.
inline std::string zero_png(std::uint32_t width, std::uint32_t height) {
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit");
  std::string row(width + 1, '\0');  // filter byte and pixels
  std::string deflated;
  std::string buffer(1 << 16, '\0');
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      deflated.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  const std::string header =
      big_endian(width, 4) + big_endian(height, 4) + std::string("\x08\0\0\0\0", 5);
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", deflated) +
         png_chunk("IEND", "");
}

// A real JPEG of `picture` whose frame header claims width x height instead.
inline std::string jpeg_bomb(std::uint16_t width, std::uint16_t height) {
  std::string jpeg = encoded(".jpg", test_picture(16, 16));
  const auto frame = jpeg.find("\xFF\xC0");
  jpeg.replace(frame + 5, 4, big_endian(height, 2) + big_endian(width, 2));
  return jpeg;
}

// A JPEG cut off in the middle of its scan data.
inline std::string cut_jpeg(const cv::Mat& picture) {
  const std::string jpeg = encoded(".jpg", picture);
  return jpeg.substr(0, jpeg.size() * 2 / 3);
}

}  // namespace tavrin::testing
