/*
 * Draws plate boxes and labels on a copy of a picture, works out a file name for it and writes it.
 * The naming is split in two steps: annotated_destination derives the name from the output option
 * and the image, and unsaved_destination then moves it aside if this run already used it. Neither
 * step writes anything; save_image does, and it reports failures by throwing.
 */
#include "cli/annotated_image.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>

#include "codecs/image_codecs.hpp"
#include "core/errors.hpp"

namespace tavrin::cli {
namespace {

const cv::Scalar kGreen(0, 255, 0);  // the same in either channel order
const cv::Scalar kBlack(0, 0, 0);

}  // namespace

cv::Mat draw_results(const cv::Mat& bgr, const std::vector<PlateRecord>& results,
                     const CliFont& font) {
  // Copying a cv::Mat only shares its pixels, so the clone is what keeps the caller's picture
  // unchanged.
  cv::Mat drawn = bgr.clone();
  for (const PlateRecord& plate : results) {
    if (plate.bbox.size() < 4) continue;
    const int x1 = plate.bbox[0];
    const int y1 = plate.bbox[1];
    const int x2 = plate.bbox[2];
    const int y2 = plate.bbox[3];
    // Two one-pixel outlines make a two-pixel line that stays inside the box.
    cv::rectangle(drawn, cv::Point(x1, y1), cv::Point(x2, y2), kGreen, 1);
    cv::rectangle(drawn, cv::Point(x1 + 1, y1 + 1), cv::Point(x2 - 1, y2 - 1), kGreen, 1);

    const std::string label = plate_label(plate);
    const cv::Size size = font.measure(label);
    // With a label 20 pixels high, y1 = 100 gives 90 > 20, so the baseline is 90, above the box.
    // With y1 = 25, 15 > 20 fails and the baseline becomes 25 + 20 + 10 = 55; the green label then
    // spans 30 to 60, just under the top edge.
    const int baseline = y1 - 10 > size.height ? y1 - 10 : y1 + size.height + 10;
    cv::rectangle(drawn, cv::Point(x1, baseline - size.height - 5),
                  cv::Point(x1 + size.width, baseline + 5), kGreen, cv::FILLED);
    font.draw(drawn, label, cv::Point(x1, baseline - size.height), kBlack);
  }
  return drawn;
}

std::filesystem::path annotated_destination(const std::string& output,
                                            const std::filesystem::path& image, bool single_image) {
  std::filesystem::path destination(output);
  if (single_image) return destination;
  std::error_code error;
  // The error_code form answers false for a path that does not exist instead of throwing, so such
  // a path is taken as a file name. For image a/x.jpg, the existing directory out gives
  // out/detected_x.jpg, while out.png gives detected_x.png.
  if (std::filesystem::is_directory(destination, error)) {
    return destination / ("detected_" + image.filename().string());
  }
  return destination.parent_path() /
         ("detected_" + image.stem().string() + destination.extension().string());
}

std::filesystem::path unsaved_destination(const std::filesystem::path& destination,
                                          const std::set<std::filesystem::path>& saved) {
  std::filesystem::path candidate = destination;
  // Entries in `saved` must be in lexically normal form to match. Each try starts from the
  // original name, so x.jpg is followed by x_2.jpg and x_3.jpg, not x_2_3.jpg. Only copies of this
  // run count; files already on disk are not looked at.
  for (int n = 2; saved.contains(candidate.lexically_normal()); ++n) {
    candidate = destination.parent_path() / (destination.stem().string() + "_" + std::to_string(n) +
                                             destination.extension().string());
  }
  return candidate;
}

void save_image(const std::filesystem::path& destination, const cv::Mat& bgr) {
  const std::string extension = destination.extension().string();
  if (extension.empty() || !codecs::can_write(extension)) {
    throw ValueError("unknown file extension: " + extension);
  }
  // Encoding finishes before the file is opened, because opening truncates it: a picture that
  // cannot be encoded leaves an existing file as it was.
  const std::vector<unsigned char> bytes = codecs::encode_picture(extension, bgr);
  if (bytes.empty()) throw ValueError("cannot encode image as " + extension);
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw OSError(std::string(std::strerror(errno)) + ": '" + destination.string() + "'");
  }
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Small writes may still sit in the stream's buffer. Flushing here brings out a failure such as
  // a full disk while it can be reported; the destructor would swallow it.
  if (!out.flush()) {
    throw OSError(std::string(std::strerror(errno)) + ": '" + destination.string() + "'");
  }
}

}  // namespace tavrin::cli
