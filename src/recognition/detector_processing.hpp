// The detector's work around the model run: the picture to the model's input tensor, and
// the model's output rows to plate records. Shared by every back-end; pure functions.
#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "core/float_tensor.hpp"
#include "recognition/plate_detection.hpp"

namespace tavrin::tavrin_anpr_d_v17::detail {

// Stretches a blue-green-red 8-bit picture to size x size with the bilinear filter and
// returns the 1 x 3 x size x size tensor in red, green, blue order, values level / 255.
// Throws ValueError for an empty picture or one that is not 8-bit with 3 channels.
[[nodiscard]] FloatTensor make_input_tensor(const cv::Mat& bgr, int size);
// The same into `tensor`, reusing its storage when it already has the size (no allocation).
// Same errors; `tensor` is unspecified after one.
void make_input_tensor(const cv::Mat& bgr, int size, FloatTensor& tensor);

// Turns model output rows [cx, cy, w, h, score] (fractions of the input) into plate boxes
// in pixels of a width x height picture: rows scoring below `conf_thres`, rows with a
// value that is not finite, and boxes empty after clamping to the picture are dropped;
// the rest are thinned by nms(`iou_thres`) and returned in nms order. The output is
// 1 x N x L (first batch entry) or N x L; rows with L < 5 are skipped. Throws RuntimeError
// for any other shape, or a shape that disagrees with the number of values.
[[nodiscard]] std::vector<PlateDetection> decode_detections(const FloatTensor& output, int height,
                                                            int width, float conf_thres,
                                                            float iou_thres);

}  // namespace tavrin::tavrin_anpr_d_v17::detail
