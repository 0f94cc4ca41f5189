// The one way callers make a plate detector: checks the model name, resolves the back-end
// and returns a loaded detector of the class that serves it.
//
//   auto detector = tavrin::tv_anpr_detector_v17("v17_640p_fp32", "auto");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "recognition/detector_base.hpp"

namespace tavrin {

// Accepts "320p_fp32" and "640p_fp32", optionally prefixed once with "v17_" (case-sensitive).
// Throws ValueError "Invalid model: <name>" (nothing printed or loaded), and the RuntimeErrors
// of loading. With TAVRIN_VERBOSE >= 1 prints a six-line summary first. Each call builds a new
// detector; keep it.
[[nodiscard]] std::unique_ptr<tv_anpr_detector_v17_base> tv_anpr_detector_v17(
    const std::string& model_name, const std::optional<std::string>& backend = "auto",
    double conf_thres = 0.25, double iou_thres = 0.5);

namespace tavrin_anpr_d_v17::detail {

// Splits "[v17_]<resolution>_<precision>" at "_" into its two parts, or nothing.
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>>
parse_v17_model_string(const std::string& model_string);

}  // namespace tavrin_anpr_d_v17::detail
}  // namespace tavrin
