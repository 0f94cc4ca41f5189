// Non-maximum suppression over plate boxes, used by the detector to keep one box per
// plate, and the intersection-over-union measure it is built on.
//
//   std::vector<std::int64_t> keep = tavrin::nms(boxes, scores, 0.5);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin {

// One box as [x1, y1, x2, y2] in pixels: left, top, right, bottom.
using Box = std::array<float, 4>;

// Intersection over union of two boxes in continuous coordinates; 0 when the union is
// empty.
[[nodiscard]] float compute_iou(const Box& a, const Box& b);

// Keeps boxes by descending score (equal scores in input order); a box survives when its
// IoU with every box kept before it does not exceed `iou_threshold`. Returns the indices
// of the kept boxes in that order, each once. Throws ValueError when `boxes` and `scores`
// differ in length. A NaN score sorts last (the detector never passes one).
[[nodiscard]] std::vector<std::int64_t> nms(std::span<const Box> boxes,
                                            std::span<const float> scores, double iou_threshold);

}  // namespace tavrin
