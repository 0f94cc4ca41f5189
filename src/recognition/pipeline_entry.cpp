/*
 * Brings each kind of input to a blue-green-red array and passes it to run_pipeline with the
 * detector, reader and back-end pointers. The overloads taking references put null in place of an
 * absent participant; for pictures and files they forward to the pointer overload, which does the
 * conversion or decoding. That work finishes before the pipeline starts, so an unusable input
 * throws before any detection or reading.
 */
#include "recognition/pipeline_entry.hpp"

#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/errors.hpp"
#include "recognition/image_decoding.hpp"
#include "recognition/pipeline_run.hpp"

namespace tavrin {
namespace tavrin_anpr_sdk::detail {

cv::Mat bgr_from_rgb_picture(const cv::Mat& rgb) {
  // Checked before cvtColor so that an empty or non-8-bit picture gives a ValueError instead of an
  // OpenCV exception. Signed 8-bit data is refused too.
  if (rgb.empty() || rgb.depth() != CV_8U) throw ValueError("Picture must hold 8-bit values");
  cv::Mat bgr;
  switch (rgb.channels()) {
    case 3:
      // Swaps the outer channels: pure red (255, 0, 0) becomes (0, 0, 255).
      cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
      break;
    case 1:
      // Repeats the grey value, so 90 becomes (90, 90, 90).
      cv::cvtColor(rgb, bgr, cv::COLOR_GRAY2BGR);
      break;
    case 4:
      // Drops the alpha channel without blending, so a transparent pixel keeps its stored colour.
      cv::cvtColor(rgb, bgr, cv::COLOR_RGBA2BGR);
      break;
    default:
      throw ValueError("Picture must have 1, 3 or 4 channels");
  }
  return bgr;
}

cv::Mat load_bgr_image(const std::filesystem::path& path) { return load_image_file(path).bgr; }

cv::Mat decode_bgr_image(const std::vector<unsigned char>& bytes) {
  return decode_image(bytes).bgr;
}

}  // namespace tavrin_anpr_sdk::detail

using tavrin_anpr_sdk::detail::bgr_from_rgb_picture;
using tavrin_anpr_sdk::detail::load_bgr_image;
using tavrin_anpr_sdk::detail::run_pipeline;

// The array is neither converted nor checked here, so the caller answers for its channel order.
ANPRResult tavrin_anpr_from_cv2(const PipelineDetector* anpr_d, const PipelineReader* anpr_r,
                                const cv::Mat& bgr, MMCBackend* mmc) {
  return run_pipeline(anpr_d, anpr_r, bgr, mmc);
}
ANPRResult tavrin_anpr_from_cv2(const PipelineDetector& anpr_d, const PipelineReader& anpr_r,
                                const cv::Mat& bgr, MMCBackend* mmc) {
  return run_pipeline(&anpr_d, &anpr_r, bgr, mmc);
}
// The null reader selects detector-only mode.
ANPRResult tavrin_anpr_from_cv2(const PipelineDetector& anpr_d, const cv::Mat& bgr,
                                MMCBackend* mmc) {
  return run_pipeline(&anpr_d, nullptr, bgr, mmc);
}
ANPRResult tavrin_anpr_from_cv2(const PipelineReader& anpr_r, const cv::Mat& bgr, MMCBackend* mmc) {
  return run_pipeline(nullptr, &anpr_r, bgr, mmc);
}

// The converted picture is a temporary that lives until run_pipeline returns. Conversion happens
// even when both pointers are null, so a bad picture still throws.
ANPRResult tavrin_anpr_from_pil(const PipelineDetector* anpr_d, const PipelineReader* anpr_r,
                                const cv::Mat& rgb, MMCBackend* mmc) {
  return run_pipeline(anpr_d, anpr_r, bgr_from_rgb_picture(rgb), mmc);
}
// Passing addresses selects the pointer overload above, so this call does not recurse.
ANPRResult tavrin_anpr_from_pil(const PipelineDetector& anpr_d, const PipelineReader& anpr_r,
                                const cv::Mat& rgb, MMCBackend* mmc) {
  return tavrin_anpr_from_pil(&anpr_d, &anpr_r, rgb, mmc);
}
ANPRResult tavrin_anpr_from_pil(const PipelineDetector& anpr_d, const cv::Mat& rgb,
                                MMCBackend* mmc) {
  return tavrin_anpr_from_pil(&anpr_d, nullptr, rgb, mmc);
}
ANPRResult tavrin_anpr_from_pil(const PipelineReader& anpr_r, const cv::Mat& rgb, MMCBackend* mmc) {
  return tavrin_anpr_from_pil(nullptr, &anpr_r, rgb, mmc);
}

// The file is decoded whichever participants are present; with both pointers null, an unreadable
// file throws instead of giving an empty result.
ANPRResult tavrin_anpr_from_image_file(const PipelineDetector* anpr_d, const PipelineReader* anpr_r,
                                       const std::filesystem::path& path, MMCBackend* mmc) {
  return run_pipeline(anpr_d, anpr_r, load_bgr_image(path), mmc);
}
ANPRResult tavrin_anpr_from_image_file(const PipelineDetector& anpr_d, const PipelineReader& anpr_r,
                                       const std::filesystem::path& path, MMCBackend* mmc) {
  return tavrin_anpr_from_image_file(&anpr_d, &anpr_r, path, mmc);
}
ANPRResult tavrin_anpr_from_image_file(const PipelineDetector& anpr_d,
                                       const std::filesystem::path& path, MMCBackend* mmc) {
  return tavrin_anpr_from_image_file(&anpr_d, nullptr, path, mmc);
}
// With no detector, the null first argument leaves the reader to work alone on the decoded
// picture.
ANPRResult tavrin_anpr_from_image_file(const PipelineReader& anpr_r,
                                       const std::filesystem::path& path, MMCBackend* mmc) {
  return tavrin_anpr_from_image_file(nullptr, &anpr_r, path, mmc);
}

}  // namespace tavrin
