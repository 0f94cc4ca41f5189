// Decoding images from outside: the declared size read from each format's header agrees
// with the decoder, pictures over the limit and files that are not regular files are
// refused before anything is decoded or waited on, and damaged JPEG data is reported.
#include "recognition/image_decoding.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/errors.hpp"
#include "image_files.hpp"
#include "recognition/image_header.hpp"
#include "recognition/image_limits.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::big_endian;
using testing::encoded;
using testing::little_endian;
using testing::test_picture;

// A view without a copy: the string must live as long as the span is used.
std::span<const unsigned char> as_bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Gives the refusal text, or "decoded" when nothing was thrown, so that one string comparison
// covers both outcomes. Exceptions other than ValueError pass through and fail the test.
std::string refusal(const std::string& bytes) {
  try {
    (void)decode_image(as_bytes(bytes));
  } catch (const ValueError& error) {
    return error.what();
  }
  return "decoded";
}

TEST(ImageHeader, DeclaredSizeOfEveryFormatTheDecoderWritesMatchesTheDecodedPicture) {
  // Width and height differ, so a reader that swaps them is caught.
  const cv::Mat picture = test_picture(97, 61);
  for (const std::string extension :
       {".bmp", ".hdr", ".jpg", ".webp", ".ras", ".ppm", ".pgm", ".pbm", ".pfm", ".tiff", ".png",
        ".jp2", ".pam"}) {
    SCOPED_TRACE(extension);
    cv::Mat source = picture;
    // These two formats store floating-point samples, and the two grey formats below need a single
    // channel.
    if (extension == ".hdr" || extension == ".pfm") picture.convertTo(source, CV_32FC3);
    if (extension == ".pgm" || extension == ".pbm") cv::cvtColor(picture, source, cv::COLOR_BGR2GRAY);
    const std::string file = encoded(extension, source);
    const auto size = declared_image_size(as_bytes(file));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 97U);
    EXPECT_EQ(size->height, 61U);
    EXPECT_EQ(size->jpeg, extension == ".jpg");
    EXPECT_EQ(decode_image(as_bytes(file)).bgr.size(), cv::Size(97, 61));
  }
}

TEST(ImageHeader, PicturesOverTheLimitAreRefusedFromTheirHeader) {
  const std::string too_large =
      "Failed to load image: 32768x32768 pixels is more than the limit of 178956970 pixels";
  struct Case {
    const char* format;
    std::string bytes;
    std::string message;
  };
  // Lossless WebP packs width and height as 14-bit fields holding the size minus one, so 16383
  // stands for 16384.
  const std::string vp8l = std::string("\x2F") + little_endian((16383u) | (16383u << 14), 4);
  // Each entry is little more than a header. A negative BMP height means rows from top to bottom
  // and must count as 32768. The TIFF gives its width as a 32-bit value and its height as a 16-bit
  // one, so both types are read. The JPEG 2000 grid ends at 32773 and starts at 5, and only the
  // difference, 32768, is the picture size.
  const std::vector<Case> cases = {
      {"PNG", testing::png_bomb(32768, 32768), too_large},
      {"PNG one pixel past the limit", testing::png_bomb(178956971, 1),
       "Failed to load image: 178956971x1 pixels is more than the limit of 178956970 pixels"},
      {"JPEG", testing::jpeg_bomb(65535, 65535),
       "Failed to load image: 65535x65535 pixels is more than the limit of 178956970 pixels"},
      {"BMP, bottom-up", "BM" + std::string(12, '\0') + little_endian(40, 4) +
                             little_endian(32768, 4) + little_endian(32768, 4),
       too_large},
      {"BMP, top-down", "BM" + std::string(12, '\0') + little_endian(40, 4) +
                            little_endian(32768, 4) + little_endian(-32768, 4),
       too_large},
      {"TIFF", std::string("II*\0", 4) + little_endian(8, 4) + little_endian(2, 2) +
                   little_endian(256, 2) + little_endian(4, 2) + little_endian(1, 4) +
                   little_endian(32768, 4) + little_endian(257, 2) + little_endian(3, 2) +
                   little_endian(1, 4) + little_endian(32768, 4) + little_endian(0, 4),
       too_large},
      {"WebP lossless", "RIFF" + little_endian(24, 4) + "WEBPVP8L" + little_endian(5, 4) + vp8l +
                            std::string(7, '\0'),
       "Failed to load image: 16384x16384 pixels is more than the limit of 178956970 pixels"},
      {"PPM with a comment", "P6\n# made to explode\n32768 32768\n255\n", too_large},
      {"PAM", "P7\nWIDTH 32768\nHEIGHT 32768\nDEPTH 3\nMAXVAL 255\nENDHDR\n", too_large},
      {"PFM", "PF\n32768 32768\n-1.0\n", too_large},
      {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 32768 +X 32768\n", too_large},
      {"Sun raster", "\x59\xA6\x6A\x95" + big_endian(32768, 4) + big_endian(32768, 4) +
                         big_endian(24, 4) + std::string(16, '\0'),
       too_large},
      {"JPEG 2000 codestream", "\xFF\x4F\xFF\x51" + big_endian(41, 2) + big_endian(0, 2) +
                                   big_endian(32768 + 5, 4) + big_endian(32768 + 5, 4) +
                                   big_endian(5, 4) + big_endian(5, 4),
       too_large},
  };
  // The message repeats the declared size, so an exact match also proves that the header was read
  // correctly.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.message) << c.format;
}

TEST(ImageHeader, UnreadableHeadersAndUnknownFormatsAreNotDecoded) {
  // These get the bare message, with no size or reason added.
  const std::string failed = "Failed to load image";
  // A big-endian directory entry holding one 16-bit value.
  const auto tiff_short = [](std::uint16_t tag, std::uint16_t value) {
    return big_endian(tag, 2) + big_endian(3, 2) + big_endian(1, 4) + big_endian(value, 2) +
           std::string(2, '\0');
  };
  const std::string png = encoded(".png", test_picture(8, 8));
  // The 20 bytes of PNG stop after the signature, the chunk length, its type and the width, so the
  // height is missing. The TIFF gives 8 and then 9999 as its width, which leaves open the size to
  // be checked.
  for (const std::string& bytes : {
           std::string(), std::string("not an image"), png.substr(0, 20),
           // A PNG whose first chunk is not its header.
           png.substr(0, 8) + testing::png_chunk("tEXt", "a") + png.substr(8),
           // OpenEXR and DICOM, which the decoder knows but whose headers are not read here.
           std::string("\x76\x2F\x31\x01", 4) + std::string(60, '\0'),
           std::string(128, '\0') + "DICM" + std::string(60, '\0'),
           // A TIFF that names its width twice.
           std::string("MM\0*", 4) + big_endian(8, 4) + big_endian(3, 2) + tiff_short(256, 8) +
               tiff_short(256, 9999) + tiff_short(257, 8),
       }) {
    EXPECT_EQ(refusal(bytes), failed) << bytes.size();
  }
  // The product is 2 to the 64th, which wraps to 0 in 64 bits. A check that simply multiplied
  // would let this through.
  EXPECT_THROW(check_image_pixels(std::uint64_t{1} << 32, std::uint64_t{1} << 32), ValueError);
  EXPECT_NO_THROW(check_image_pixels(MAX_IMAGE_PIXELS, 1));
  // 13,377 squared is 178,944,129, just under the limit of 178,956,970, and one more column goes
  // over it.
  EXPECT_NO_THROW(check_image_pixels(13'377, 13'377));
  EXPECT_THROW(check_image_pixels(13'377, 13'378), ValueError);  // 178,957,506 pixels
}

TEST(ImageFile, OnlyRegularFilesAreReadAndTheirSizeIsCapped) {
  const testing::TempDir dir("image-file");
  const auto path = [&](const char* name) { return dir.path() / name; };
  // A plain open of a queue for reading waits until a writer appears, so a loader that does not
  // guard against this would hang the test.
  ASSERT_EQ(mkfifo(path("queue.jpg").c_str(), 0600), 0);
  // The link leads to a device that never reaches an end, so reading it whole could not finish.
  // The ending .jpg must not matter.
  std::filesystem::create_symlink("/dev/zero", path("zero.jpg"));
  std::filesystem::create_directory(path("folder.jpg"));
  {
    // A sparse file one byte past the limit: refused from its size, never read.
    const int fd = ::open(path("huge.png").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file this way sets its size without writing the data, so the test needs almost
    // no disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MAX_IMAGE_FILE_BYTES + 1)), 0);
    ::close(fd);
  }
  testing::write_file(path("scene.png"), encoded(".png", test_picture(20, 10)));
  // The relative target is resolved from the link's own directory.
  std::filesystem::create_symlink("scene.png", path("link.png"));

  const std::string not_regular = "Failed to load image: not a regular file";
  // A directory and a missing file get the short message, while the queue and the device are named
  // as not regular.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"queue.jpg", not_regular},
      {"zero.jpg", not_regular},
      {"folder.jpg", "Failed to load image"},
      {"missing.jpg", "Failed to load image"},
      {"huge.png",
       "Failed to load image: the file holds 1073741825 bytes, more than the limit of 1073741824 "
       "bytes"},
  };
  for (const auto& [name, message] : cases) {
    try {
      (void)load_image_file(path(name));
      // Reached only when the load did not throw.
      ADD_FAILURE() << name;
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), message) << name;
    }
  }
  // Links are judged by what they lead to: this one ends at a regular file and loads.
  EXPECT_EQ(load_image_file(path("link.png")).bgr.size(), cv::Size(20, 10));
  // The limit itself is still allowed.
  EXPECT_NO_THROW(check_image_file_bytes(MAX_IMAGE_FILE_BYTES));
}

TEST(JpegDamage, CutOffOrCorruptDataDecodesAndIsReported) {
  const cv::Mat picture = test_picture(64, 48);
  const std::string jpeg = encoded(".jpg", picture);
  const DecodedImage whole = decode_image(as_bytes(jpeg));
  EXPECT_FALSE(whole.damaged);

  // The cut leaves the first two thirds of the bytes. The picture keeps its full size, so only the
  // flag tells that part of it is missing.
  const DecodedImage cut = decode_image(as_bytes(testing::cut_jpeg(picture)));
  EXPECT_TRUE(cut.damaged);
  EXPECT_EQ(cut.bgr.size(), cv::Size(64, 48));

  // Scan data overwritten by a marker in the middle.
  std::string corrupt = jpeg;
  // Replacing two bytes keeps the length the same, and the end marker stays in place. Damage must
  // therefore be noticed within the scan data, not just from a missing end.
  corrupt.replace(corrupt.size() / 2, 2, "\xFF\xD3");
  EXPECT_TRUE(decode_image(as_bytes(corrupt)).damaged);

  // Padding before the end marker, as some cameras write it, is no damage.
  std::string padded = jpeg;
  // The last two bytes are the end marker. The explicit length 3 is needed because the literal
  // would otherwise end at its first null byte.
  padded.insert(padded.size() - 2, "\x00\x00\x00", 3);
  EXPECT_FALSE(decode_image(as_bytes(padded)).damaged);

  // Other formats are never flagged; a cut-off PNG does not decode at all.
  const std::string png = encoded(".png", picture);
  EXPECT_FALSE(decode_image(as_bytes(png)).damaged);
  EXPECT_EQ(refusal(png.substr(0, png.size() / 2)), "Failed to load image");
}

}  // namespace
}  // namespace tavrin
