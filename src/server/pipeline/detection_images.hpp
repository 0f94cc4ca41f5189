// The image files of a stored recognition, written into the "images" folder of the results
// directory: the whole picture, a thumbnail and one crop per plate, as JPEG files named
// after the detection id (`_save_detection_images`).
//
//   SavedImages saved = save_detection_images(bgr, {{595, 625, 816, 677}}, 42);
//   // {"full": "42_full.jpg", "thumbnail": "42_thumb.jpg", "crops": ["42_crop_0.jpg"]}
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "server/pipeline/pipeline_records.hpp"

namespace tavrin::server {

// The largest thumbnail, in pixels each way.
inline constexpr int kThumbnailBound = 480;

// The JPEG bytes of the whole picture and of its thumbnail. Neither depends on the plates, so
// a recognition can have them encoded while its models run. An empty future: encode when
// writing.
struct PictureEncodings {
  std::future<std::vector<unsigned char>> full;
  std::future<std::vector<unsigned char>> thumbnail;
};

// Starts encoding the whole picture and its thumbnail, each on a thread of its own; `bgr`
// is shared with them, not copied, and must not change meanwhile. Waiting for a future (or
// dropping it) waits for its thread.
[[nodiscard]] PictureEncodings encode_pictures_ahead(const cv::Mat& bgr);

// Writes `bgr` (the decoded picture, blue-green-red) as "<id>_full.jpg" (quality 80), its
// thumbnail as "<id>_thumb.jpg" (80) and the padded crop of each box, left, top, right,
// bottom in pixels, as "<id>_crop_<i>.jpg" (85), under state().results_dir / "images", which
// it creates (one level) when missing. Returns an empty record without a results directory
// or without a detection id (none or 0). Never throws for file trouble: a folder that cannot
// be made or a file that cannot be written logs "Image save error: <reason>" (warning) and
// returns the names written before it. The bytes of `ahead` are used where it has them.
// Thread-safe (file names carry the id).
[[nodiscard]] SavedImages save_detection_images(const cv::Mat& bgr,
                                                const std::vector<std::array<int, 4>>& bboxes,
                                                std::optional<std::int64_t> detection_id,
                                                PictureEncodings ahead = {});

// Removes the files of `saved` (written for a recognition whose store transaction failed).
// Never throws; a file already gone is no trouble.
void remove_detection_images(const SavedImages& saved) noexcept;

namespace detail {

// The margin around a plate crop: a tenth of the box's larger side, in whole pixels.
[[nodiscard]] int crop_padding(const std::array<int, 4>& box);

// The padded box, clamped to a picture of `size`; right and bottom edges exclusive.
[[nodiscard]] cv::Rect crop_rectangle(const std::array<int, 4>& box, cv::Size size);

// The size of the thumbnail of a picture of `size`: fitted within `bound` x `bound` with
// the aspect ratio kept (the nearer of the two whole sizes, at least 1), never enlarged.
[[nodiscard]] cv::Size thumbnail_size(cv::Size size, int bound = kThumbnailBound);

// The thumbnail picture: resampled with Lanczos when smaller, else `bgr` itself.
[[nodiscard]] cv::Mat make_thumbnail(const cv::Mat& bgr, int bound = kThumbnailBound);

}  // namespace detail
}  // namespace tavrin::server
