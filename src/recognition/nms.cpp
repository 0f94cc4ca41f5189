/*
 * Filters overlapping boxes greedily: indices are ranked by score, then each candidate is measured
 * with compute_iou against the boxes already kept. A rejected box is never added to that list, so
 * it cannot suppress a later one. The boxes themselves stay in place.
 */
#include "recognition/nms.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/errors.hpp"

namespace tavrin {

// For [0,0,10,10] and [5,0,15,10] the overlap is 5 x 10 = 50 and the union 100 + 100 - 50 = 150,
// giving about 0.333.
float compute_iou(const Box& a, const Box& b) {
  const double width = std::min(a[2], b[2]) - static_cast<double>(std::max(a[0], b[0]));
  const double height = std::min(a[3], b[3]) - static_cast<double>(std::max(a[1], b[1]));
  // Both spans must be positive, or two negative ones would multiply into a false overlap.
  const double intersection = width > 0 && height > 0 ? width * height : 0.0;
  const double area_a = (static_cast<double>(a[2]) - a[0]) * (static_cast<double>(a[3]) - a[1]);
  const double area_b = (static_cast<double>(b[2]) - b[0]) * (static_cast<double>(b[3]) - b[1]);
  const double union_area = area_a + area_b - intersection;
  return union_area > 0 ? static_cast<float>(intersection / union_area) : 0.0F;
}

std::vector<std::int64_t> nms(std::span<const Box> boxes, std::span<const float> scores,
                              double iou_threshold) {
  if (boxes.size() != scores.size()) {
    throw ValueError("nms needs one score per box (" + std::to_string(boxes.size()) + " boxes, " +
                     std::to_string(scores.size()) + " scores)");
  }
  std::vector<std::int64_t> order(boxes.size());
  std::iota(order.begin(), order.end(), 0);
  // Descending score; NaN after every number so the order stays a strict weak ordering.
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t i, std::int64_t j) {
    const float a = scores[i];
    const float b = scores[j];
    // Answering false first also makes two NaN scores equal, which keeps their input order.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
  });
  std::vector<std::int64_t> keep;
  for (const std::int64_t candidate : order) {
    const bool overlaps = std::any_of(keep.begin(), keep.end(), [&](std::int64_t kept) {
      return compute_iou(boxes[candidate], boxes[kept]) > iou_threshold;
    });
    if (!overlaps) keep.push_back(candidate);
  }
  return keep;
}

}  // namespace tavrin
