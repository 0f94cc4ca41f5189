// The one-call pipeline's entry points, one per kind of input: a blue-green-red pixel array
// (tavrin_anpr_from_cv2), a red-green-blue picture (tavrin_anpr_from_pil) and an image file
// (tavrin_anpr_from_image_file). Each takes a detector and a reader, a detector alone or a
// reader alone, with an optional make/model/colour back-end, and returns an ANPRResult.
//
//   auto result = tavrin::tavrin_anpr_from_cv2(detector, reader, bgr);
//   auto plates_only = tavrin::tavrin_anpr_from_image_file(detector, "scene.jpg", &backend);
//
// Every entry point is thread-safe as far as the given objects are. Errors of the detector
// and the reader propagate; errors of the back-end never do (they become "mmc_error").
#pragma once

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "recognition/pipeline_interfaces.hpp"
#include "recognition/pipeline_results.hpp"

namespace tavrin {

// Pixel array entry: `bgr` is 8-bit, height x width x 3, blue-green-red, used as it is.
// Null detector and reader pointers select the modes as above (a null reader with a
// detector is detector-only; both null give an empty result).
[[nodiscard]] ANPRResult tavrin_anpr_from_cv2(const PipelineDetector* anpr_d,
                                              const PipelineReader* anpr_r, const cv::Mat& bgr,
                                              MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_cv2(const PipelineDetector& anpr_d,
                                              const PipelineReader& anpr_r, const cv::Mat& bgr,
                                              MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_cv2(const PipelineDetector& anpr_d, const cv::Mat& bgr,
                                              MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_cv2(const PipelineReader& anpr_r, const cv::Mat& bgr,
                                              MMCBackend* mmc = nullptr);

// Picture entry: `rgb` is an 8-bit picture in red-green-blue order (grey or with a fourth,
// alpha channel is converted to red-green-blue first). Throws ValueError for other forms.
[[nodiscard]] ANPRResult tavrin_anpr_from_pil(const PipelineDetector* anpr_d,
                                              const PipelineReader* anpr_r, const cv::Mat& rgb,
                                              MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_pil(const PipelineDetector& anpr_d,
                                              const PipelineReader& anpr_r, const cv::Mat& rgb,
                                              MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_pil(const PipelineDetector& anpr_d, const cv::Mat& rgb,
                                              MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_pil(const PipelineReader& anpr_r, const cv::Mat& rgb,
                                              MMCBackend* mmc = nullptr);

// Image file entry: decodes the file as three-channel colour (grey and palette files
// included; the EXIF orientation is not applied) as load_image_file does
// (recognition/image_decoding.hpp). Throws ValueError "Failed to load image" when the file
// cannot be opened or decoded, and with a reason after that text when it is no regular file
// or it or its picture is larger than the limits of recognition/image_limits.hpp.
[[nodiscard]] ANPRResult tavrin_anpr_from_image_file(const PipelineDetector* anpr_d,
                                                     const PipelineReader* anpr_r,
                                                     const std::filesystem::path& path,
                                                     MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_image_file(const PipelineDetector& anpr_d,
                                                     const PipelineReader& anpr_r,
                                                     const std::filesystem::path& path,
                                                     MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_image_file(const PipelineDetector& anpr_d,
                                                     const std::filesystem::path& path,
                                                     MMCBackend* mmc = nullptr);
[[nodiscard]] ANPRResult tavrin_anpr_from_image_file(const PipelineReader& anpr_r,
                                                     const std::filesystem::path& path,
                                                     MMCBackend* mmc = nullptr);

namespace tavrin_anpr_sdk::detail {

// The picture entry's conversion: red-green-blue (or grey, or with alpha) to a new
// blue-green-red array of its own. Throws ValueError for pictures that are not 8-bit with
// 1, 3 or 4 channels.
[[nodiscard]] cv::Mat bgr_from_rgb_picture(const cv::Mat& rgb);

// The file entry's decoding: load_image_file's picture. Throws as that does.
[[nodiscard]] cv::Mat load_bgr_image(const std::filesystem::path& path);

// Decodes an image file's bytes the same way (decode_image's picture).
[[nodiscard]] cv::Mat decode_bgr_image(const std::vector<unsigned char>& bytes);

}  // namespace tavrin_anpr_sdk::detail
}  // namespace tavrin
