// The run step of the one-call pipeline: detect the plates, cut each one out, read it, time
// both model steps and, with a back-end, add the make/model/colour fields. The entry points
// (pipeline_entry.hpp) prepare the picture and end here.
#pragma once

#include <opencv2/core/mat.hpp>
#include <string_view>

#include "recognition/pipeline_interfaces.hpp"
#include "recognition/pipeline_results.hpp"

namespace tavrin::tavrin_anpr_sdk::detail {

// Runs the pipeline on a blue-green-red picture. The mode follows which objects are given:
// a detector (with or without a reader), a reader alone (one plate covering the whole
// picture), or neither (an empty result). Errors of the detector and the reader propagate,
// as do ValueError for a box value that is not finite and for a picture the reader cannot
// take; errors of the back-end never do (they become "mmc_error"). The picture is never
// changed. A plate whose text is empty at the end (read as nothing, and given no text by the
// back-end) carries the text confidence 0. Thread-safe as far as the given objects are.
[[nodiscard]] ANPRResult run_pipeline(const PipelineDetector* anpr_d, const PipelineReader* anpr_r,
                                      const cv::Mat& img, MMCBackend* mmc);

// True when the class name, lower-cased, contains "v14": such readers get one batch call.
[[nodiscard]] bool is_v14_ocr(const PipelineReader& reader);

// A picture in the 8-bit three-channel form the reader takes: three channels as they are,
// grey replicated, a fourth (alpha) channel dropped. Throws ValueError for other forms.
[[nodiscard]] cv::Mat as_three_channel(const cv::Mat& picture);

}  // namespace tavrin::tavrin_anpr_sdk::detail
