/*
 * Prepares the model's input from a picture and turns its raw output into plates. Input passes
 * type checks, then one resize into a buffer that can be reused. Output passes a shape check, a
 * filter on each row, a conversion to pixel corners and overlap removal; boxes and scores grow
 * together so that an index from nms fits both.
 */
#include "recognition/detector_processing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "core/errors.hpp"
#include "recognition/bilinear_planes.hpp"
#include "recognition/nms.hpp"

namespace tavrin::tavrin_anpr_d_v17::detail {
namespace {

// The edge value of a box: at most `limit`, and 0 unless positive.
float clamp_edge(double value, int limit) {
  // A box centred at 0.9 with width 0.4 in a 1000-pixel picture spans 700 to 1100, and its right
  // edge becomes 1000.
  const float rounded = std::min(static_cast<float>(value), static_cast<float>(limit));
  return rounded > 0.0F ? rounded : 0.0F;
}

}  // namespace

FloatTensor make_input_tensor(const cv::Mat& bgr, int size) {
  FloatTensor tensor;
  make_input_tensor(bgr, size, tensor);
  return tensor;
}

void make_input_tensor(const cv::Mat& bgr, int size, FloatTensor& tensor) {
  if (bgr.empty()) throw ValueError("The picture is empty");
  if (bgr.type() != CV_8UC3) {
    throw ValueError("The picture must be 8-bit with 3 channels in blue, green, red order");
  }
  const auto plane = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  tensor.shape = {1, 3, size, size};
  tensor.values.resize(3 * plane);  // keeps the storage of an earlier tensor of this size
  // A reused tensor still holds the last picture, so this has to write every value.
  resize_bilinear_rgb_planes(bgr, size, size, tensor.values);
}

std::vector<PlateDetection> decode_detections(const FloatTensor& output, int height, int width,
                                              float conf_thres, float iou_thres) {
  if (output.shape.size() != 2 && output.shape.size() != 3) {
    throw RuntimeError("Unexpected detector output shape " + output.shape_text());
  }
  // Negative extents are refused before the counts are compared, since two of them can multiply to
  // a plausible one: -2 x -5 is 10.
  if (std::any_of(output.shape.begin(), output.shape.end(), [](auto d) { return d < 0; }) ||
      output.shape_elements() != static_cast<std::int64_t>(output.values.size())) {
    throw RuntimeError("Detector output shape " + output.shape_text() + " does not match its " +
                       std::to_string(output.values.size()) + " values");
  }
  const std::size_t dims = output.shape.size();
  // With a batch axis only the first batch entry is read.
  const std::int64_t rows =
      dims == 3 ? (output.shape[0] > 0 ? output.shape[1] : 0) : output.shape[0];
  // The last axis is the stride between rows, so rows longer than five values work and the extras
  // are ignored.
  const std::int64_t row_length = output.shape[dims - 1];
  if (row_length < 5) return {};

  std::vector<Box> boxes;
  std::vector<float> scores;
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* row = output.values.data() + r * row_length;
    // A non-finite value never makes a plate, whatever the threshold.
    if (!std::all_of(row, row + 5, [](float v) { return std::isfinite(v); })) continue;
    const float cx = row[0];
    const float cy = row[1];
    const float w = row[2];
    const float h = row[3];
    const float score = row[4];
    // A score equal to the threshold stays. A NaN would slip through, as comparisons with it are
    // false, hence the finite check before this.
    if (score < conf_thres) continue;
    const Box box{
        clamp_edge((cx - w * 0.5) * width, width), clamp_edge((cy - h * 0.5) * height, height),
        clamp_edge((cx + w * 0.5) * width, width), clamp_edge((cy + h * 0.5) * height, height)};
    // A box wholly outside collapses onto an edge, such as 1100 to 1300 becoming 1000 to 1000, and
    // is dropped here.
    if (!(box[2] > box[0] && box[3] > box[1])) continue;
    boxes.push_back(box);
    scores.push_back(score);
  }
  if (boxes.empty()) return {};

  std::vector<PlateDetection> plates;
  for (const std::int64_t index : nms(boxes, scores, iou_thres)) {
    // Tested before use because operator[] on a vector does not check its index.
    if (index < 0 || index >= static_cast<std::int64_t>(boxes.size())) {
      throw RuntimeError("Non-maximum suppression returned an index out of range");
    }
    plates.push_back(PlateDetection{boxes[index], scores[index]});
  }
  return plates;
}

}  // namespace tavrin::tavrin_anpr_d_v17::detail
