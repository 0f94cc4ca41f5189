// OpenCV's image codecs for the formats this module does not read or write itself (BMP,
// TIFF, JPEG 2000, the PNM family, Radiance HDR, ...), loaded on first use: the library pulls
// in about eighty others (GDAL, DICOM, OpenEXR, ...), which would add a tenth of a second
// to every start of every program for pictures that are almost always JPEG or PNG.
#pragma once

#include <opencv2/core/mat.hpp>
#include <span>
#include <string>
#include <vector>

namespace tavrin::codecs {

// cv::imdecode(bytes, IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION): empty when the bytes are no
// picture OpenCV reads, or when its codec library cannot be loaded.
[[nodiscard]] cv::Mat opencv_decode(std::span<const unsigned char> bytes);

// cv::imencode(extension, picture, params): empty when OpenCV has no writer for the
// extension or cannot write the picture, or when its codec library cannot be loaded.
[[nodiscard]] std::vector<unsigned char> opencv_encode(const std::string& extension,
                                                       const cv::Mat& picture,
                                                       const std::vector<int>& params = {});

// cv::haveImageWriter(file_name): whether OpenCV writes the format of the name's extension;
// false when its codec library cannot be loaded.
[[nodiscard]] bool opencv_can_write(const std::string& file_name);

// The addresses that opencv_decode and opencv_encode call, for a test that they are
// OpenCV's own functions; null when the library cannot be loaded.
[[nodiscard]] void* opencv_decode_function();
[[nodiscard]] void* opencv_encode_function();
[[nodiscard]] void* opencv_can_write_function();

}  // namespace tavrin::codecs
