/*
 * Cuts the surroundings of a box out of a picture and scales pictures to a wanted long side.
 * expand_tenths supplies the integer factor that expand_crop divides by ten again. expand_crop
 * turns fractions into pixels, grows and clamps the box, then resizes in either direction, while
 * fit_within only shrinks. Both may return a Mat that shares its pixels with the input.
 */
#include "mmc/vehicle_crop.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/errors.hpp"

namespace tavrin::mmc {
namespace {

cv::Size scaled_size(const cv::Mat& picture, double s) {
  // Truncation can reach 0 on a very thin picture, which cv::resize rejects: 2 rows at s = 0.4
  // give 0.8, then 0, raised to 1.
  return {std::max(1, static_cast<int>(picture.cols * s)),
          std::max(1, static_cast<int>(picture.rows * s))};
}

// Enlarging uses Lanczos; shrinking averages the pixels each output pixel covers, which keeps
// fine detail from aliasing the way an unfiltered Lanczos kernel would.
cv::Mat resized(const cv::Mat& picture, double s) {
  cv::Mat out;
  cv::resize(picture, out, scaled_size(picture, s), 0, 0,
             s > 1.0 ? cv::INTER_LANCZOS4 : cv::INTER_AREA);
  return out;
}

}  // namespace

int expand_tenths(double mmc_expand) { return static_cast<int>(std::nearbyint(mmc_expand * 10)); }

cv::Mat expand_crop(const cv::Mat& picture, const std::array<double, 4>& ltrb, int expand10,
                    int target_long) {
  // A NaN would pass the clamps below unnoticed, because max(0.0, NaN) gives 0 and min(width, NaN)
  // gives width.
  if (!std::all_of(ltrb.begin(), ltrb.end(), [](double v) { return std::isfinite(v); })) {
    throw ValueError("ltrb must hold finite numbers");
  }
  const double width = picture.cols;
  const double height = picture.rows;
  const double x1 = ltrb[0] * width;
  const double y1 = ltrb[1] * height;
  const double x2 = ltrb[2] * width;
  const double y2 = ltrb[3] * height;
  const double e = expand10 / 10.0;
  // With width 1000, a box from 0.4 to 0.5 and expand10 = 20, the side is 100 and grow_x 200, so
  // the region runs from 200 to 700. The minimum of 1 lets a box of no width still grow.
  const double grow_x = std::max(x2 - x1, 1.0) * e;
  const double grow_y = std::max(y2 - y1, 1.0) * e;
  // Truncation toward zero, as the integer part of each bound.
  const double left = std::trunc(std::max(0.0, x1 - grow_x));
  const double top = std::trunc(std::max(0.0, y1 - grow_y));
  const double right = std::trunc(std::min(width, x2 + grow_x));
  const double bottom = std::trunc(std::min(height, y2 + grow_y));
  // Reached, for example, when the box lies wholly beyond a border.
  if (right <= left || bottom <= top) return picture;
  const cv::Rect box(static_cast<int>(left), static_cast<int>(top),
                     static_cast<int>(right - left), static_cast<int>(bottom - top));
  // A view into the picture's pixels, not a copy; it is returned as such when s is exactly 1.
  const cv::Mat region = picture(box);
  const double s = static_cast<double>(target_long) / std::max(region.cols, region.rows);
  if (s == 1.0) return region;
  return resized(region, s);
}

cv::Mat fit_within(const cv::Mat& picture, int target_long) {
  const double s = static_cast<double>(target_long) / std::max(picture.cols, picture.rows);
  // A 2560x1440 picture with target 1280 has s = 0.5 and becomes 1280x720.
  if (s >= 1.0) return picture;
  return resized(picture, s);
}

}  // namespace tavrin::mmc
