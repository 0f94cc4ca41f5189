// The codecs decode every picture to the pixels OpenCV's own cv::imdecode gives, read the
// formats they do not handle themselves through OpenCV's library, and write what they read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "codecs/image_codecs.hpp"
#include "codecs/opencv_codecs.hpp"

namespace tavrin::codecs {
namespace {

using Bytes = std::vector<unsigned char>;

// A picture with edges, gradients and every colour channel busy, so that any difference in
// colour conversion or upsampling shows.
cv::Mat test_picture(int type = CV_8UC3) {
  // Both sides are odd, so blocks and halved colour planes do not fit evenly at the right and
  // bottom edges. The noise comes from OpenCV's shared random generator, so two calls give
  // different pictures; a test that compares must keep the one it encoded.
  cv::Mat picture(61, 83, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::rectangle(picture, {10, 10}, {40, 30}, {20, 200, 90}, cv::FILLED);
  if (type == CV_8UC3) return picture;
  cv::Mat converted;
  // Channel 1 is green in OpenCV's BGR order.
  if (type == CV_8UC1) cv::extractChannel(picture, converted, 1);
  if (type == CV_8UC4) {
    cv::Mat alpha(picture.size(), CV_8UC1);
    // Random alpha covers partly transparent pixels too, not just fully clear or solid ones.
    cv::randu(alpha, 0, 256);
    std::vector<cv::Mat> channels;
    cv::split(picture, channels);
    channels.push_back(alpha);
    cv::merge(channels, converted);
  }
  // Multiplying by 257 puts the same value in the high and the low byte, and the added 3 makes
  // them differ: 1 becomes 260, high byte 1 and low byte 4. The way 16 bits are cut down to 8 can
  // then show in the result.
  if (type == CV_16UC3) picture.convertTo(converted, CV_16UC3, 257.0, 3);
  return converted;
}

// Makes the input files for the decoder and the size to compare the encoder with. A format that
// OpenCV cannot write is reported with its extension.
Bytes encoded_by_opencv(const std::string& extension, const cv::Mat& picture,
                        const std::vector<int>& params = {}) {
  Bytes bytes;
  EXPECT_TRUE(cv::imencode(extension, picture, bytes, params)) << extension;
  return bytes;
}

// The reference result: 8-bit BGR whatever the file holds, with a stored orientation left
// unapplied.
cv::Mat decoded_by_opencv(const Bytes& bytes) {
  return cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Size and type are compared first because cv::norm throws when they differ. A largest difference
// of zero then means that the pixels are identical.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(ImageCodecs, DecodeToTheSamePixelsAsOpenCv) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Both decoders get the same bytes, so even lossy formats can be compared exactly: what the
  // encoder lost is missing on both sides. A WebP quality above 100 selects lossless mode.
  const std::vector<Case> cases = {
      {"JPEG colour", encoded_by_opencv(".jpg", test_picture(), {cv::IMWRITE_JPEG_QUALITY, 90})},
      {"JPEG grey", encoded_by_opencv(".jpg", test_picture(CV_8UC1))},
      {"JPEG progressive", encoded_by_opencv(".jpg", test_picture(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
      {"PNG colour", encoded_by_opencv(".png", test_picture())},
      {"PNG grey", encoded_by_opencv(".png", test_picture(CV_8UC1))},
      {"PNG one bit", encoded_by_opencv(".png", test_picture(CV_8UC1), {cv::IMWRITE_PNG_BILEVEL, 1})},
      {"PNG with alpha", encoded_by_opencv(".png", test_picture(CV_8UC4))},
      {"PNG 16-bit", encoded_by_opencv(".png", test_picture(CV_16UC3))},
      {"WebP lossy", encoded_by_opencv(".webp", test_picture(), {cv::IMWRITE_WEBP_QUALITY, 80})},
      {"WebP lossless with alpha", encoded_by_opencv(".webp", test_picture(CV_8UC4), {cv::IMWRITE_WEBP_QUALITY, 101})},
      {"BMP (OpenCV's reader)", encoded_by_opencv(".bmp", test_picture())},
      {"TIFF (OpenCV's reader)", encoded_by_opencv(".tiff", test_picture())},
      {"PPM (OpenCV's reader)", encoded_by_opencv(".ppm", test_picture())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPicture ours = decode_picture(c.bytes);
    // An empty result ends the whole test here; the trace above names the format that failed.
    ASSERT_FALSE(ours.bgr.empty());
    EXPECT_TRUE(same_pixels(ours.bgr, decoded_by_opencv(c.bytes)));
    EXPECT_FALSE(ours.damaged);
  }
}

TEST(ImageCodecs, DamagedJpegDecodesAndSaysSoAndNoPictureDecodesToNothing) {
  cv::Mat smooth(240, 320, CV_8UC3);
  cv::randu(smooth, cv::Scalar::all(0), cv::Scalar::all(256));
  // Blurring leaves slow changes in place of raw noise, so the picture is smooth when it is
  // encoded.
  cv::GaussianBlur(smooth, smooth, {0, 0}, 4);
  const Bytes whole = encoded_by_opencv(".jpg", smooth);
  // Keeps the first half of the file, which holds the whole header and part of the pixel data. The
  // decoder must then return a picture and set damaged, not fail.
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const DecodedPicture half = decode_picture(cut);
  ASSERT_FALSE(half.bgr.empty());
  EXPECT_TRUE(half.damaged);
  // What the data holds reads the same (the rest is filled in: grey here, the last row
  // repeated by OpenCV).
  const cv::Rect first_rows(0, 0, half.bgr.cols, 16);
  // Only the top 16 of 240 rows are compared. They are stored first, far ahead of the cut at half
  // the file, so both decoders had their full data.
  EXPECT_TRUE(same_pixels(half.bgr(first_rows), decoded_by_opencv(cut)(first_rows)));

  const std::vector<Bytes> no_pictures = {
      {},
      {0xFF, 0xD8, 0xFF, 0x00, 0x01},                         // a JPEG start, then nothing
      Bytes(whole.begin(), whole.begin() + 20),                 // a JPEG cut inside its header
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0},  // a PNG signature alone
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},    // a WebP container, empty
      {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
  };
  for (const Bytes& bytes : no_pictures) {
    // Data without a usable picture gives an empty matrix and not an exception. This includes
    // input with no bytes at all and files that carry only the signature of a known format.
    EXPECT_TRUE(decode_picture(bytes).bgr.empty()) << bytes.size() << " bytes";
  }
}

TEST(ImageCodecs, WhatIsWrittenReadsBackAndUnknownFormatsAreRefused) {
  const cv::Mat picture = test_picture();
  // ".PNG" stands beside ".png" because the case of the extension must not matter.
  for (const std::string extension : {".png", ".PNG", ".bmp", ".tiff"}) {
    SCOPED_TRACE(extension);
    EXPECT_TRUE(can_write(extension));
    const Bytes bytes = encode_picture(extension, picture);
    // Reading back with OpenCV and not with decode_picture keeps a matching error in our own
    // reader and writer from going unseen.
    EXPECT_TRUE(same_pixels(decoded_by_opencv(bytes), picture));  // lossless
  }
  // JPEG loses detail, so the pixels cannot be compared. The size in pixels must match, and the
  // length in bytes must lie within 2% of OpenCV's at the same quality, which would show a quality
  // that is ignored or scaled differently.
  for (const int quality : {95, 40}) {
    const Bytes jpeg = encode_picture(".JPG", picture, quality);
    const cv::Mat back = decoded_by_opencv(jpeg);
    ASSERT_EQ(back.size(), picture.size());
    // The same quality as OpenCV's own writer gives about the same size.
    const Bytes theirs = encoded_by_opencv(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, quality});
    EXPECT_NEAR(static_cast<double>(jpeg.size()), static_cast<double>(theirs.size()),
                0.02 * static_cast<double>(theirs.size()));
  }
  EXPECT_FALSE(can_write(".xyz"));
  EXPECT_FALSE(can_write(""));
  // Failure to encode is told by empty bytes: for an unknown extension, for an empty picture, and
  // for a 16-bit picture even though PNG as a format could hold it.
  EXPECT_TRUE(encode_picture(".xyz", picture).empty());
  EXPECT_TRUE(encode_picture(".jpg", cv::Mat()).empty());
  EXPECT_TRUE(encode_picture(".png", test_picture(CV_16UC3)).empty());
}

TEST(ImageCodecs, OpenCvsLibraryIsCalledThroughItsOwnFunctions) {
  using Decode = cv::Mat (*)(cv::InputArray, int);
  using Encode = bool (*)(const cv::String&, cv::InputArray, std::vector<uchar>&, const std::vector<int>&);
  using CanWrite = bool (*)(const cv::String&);
  // The cast to a function pointer type picks one overload by its exact signature, since the bare
  // name of an overloaded function has no single address. The returned pointer must equal the
  // address of the function this test is linked with.
  EXPECT_EQ(opencv_decode_function(), reinterpret_cast<void*>(static_cast<Decode>(&cv::imdecode)));
  EXPECT_EQ(opencv_encode_function(), reinterpret_cast<void*>(static_cast<Encode>(&cv::imencode)));
  EXPECT_EQ(opencv_can_write_function(), reinterpret_cast<void*>(static_cast<CanWrite>(&cv::haveImageWriter)));
}

}  // namespace
}  // namespace tavrin::codecs
