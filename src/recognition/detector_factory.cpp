/*
 * Maps a model name and a backend choice to a loaded detector object. The name is first checked
 * against the accepted spellings and split into resolution and precision; then the backend is
 * resolved and an optional summary printed before the matching class is constructed. Construction
 * loads the model, so loading errors surface from this call.
 */
#include "recognition/detector_factory.hpp"

#include <vector>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/verbose.hpp"
#include "recognition/backend_resolution.hpp"
#include "recognition/detector_onnx.hpp"
#include "recognition/detector_tensorrt.hpp"

namespace tavrin {
namespace tavrin_anpr_d_v17::detail {

std::pair<std::optional<std::string>, std::optional<std::string>> parse_v17_model_string(
    const std::string& model_string) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = model_string.find('_', start);
    // For the last part cut is npos, so the length is larger than the text and substr stops at its
    // end. "v17_640p_fp32" gives "v17", "640p" and "fp32", and dropping the first leaves the pair.
    parts.push_back(model_string.substr(start, cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (parts.front() == "v17") parts.erase(parts.begin());
  // Empty parts count too, so "640p__fp32" has three and yields nothing.
  if (parts.size() != 2) return {std::nullopt, std::nullopt};
  return {parts[0], parts[1]};
}

}  // namespace tavrin_anpr_d_v17::detail

std::unique_ptr<tv_anpr_detector_v17_base> tv_anpr_detector_v17(
    const std::string& model_name, const std::optional<std::string>& backend, double conf_thres,
    double iou_thres) {
  namespace detail = tavrin_anpr_d_v17::detail;
  const int verbose = verbose_level_from_env();
  const std::string_view prefix = "v17_";
  // Strips one prefix only, so "v17_v17_640p_fp32" still carries one and fails the test below.
  const std::string bare =
      model_name.starts_with(prefix) ? model_name.substr(prefix.size()) : model_name;
  if (bare != "320p_fp32" && bare != "640p_fp32") {
    throw ValueError("Invalid model: " + model_name);
  }
  const auto [resolution, precision] = detail::parse_v17_model_string(model_name);
  // The resolved name, not the caller's request, picks the class and goes to its constructor,
  // which resolves it once more.
  const std::string resolved = detail::get_best_backend(backend);

  if (verbose >= 1) {
    std::string shown = resolved;
    for (char& c : shown) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    detail::print_detector("Initializing Tavrin ANPR Detector v17");
    detail::print_detector("Model: " + model_name);
    detail::print_detector("Backend: " + shown);
    detail::print_detector("Precision: " + precision.value_or("None"));
    detail::print_detector("Confidence threshold: " + float_repr(conf_thres));
    detail::print_detector("IoU threshold: " + float_repr(iou_thres));
  }

  if (resolved == "trt") {
    return std::make_unique<tv_anpr_detector_v17_trt>(resolution, resolved, precision, conf_thres,
                                                      iou_thres);
  }
  if (resolved == "cuda") {
    return std::make_unique<tv_anpr_detector_v17_cuda>(resolution, resolved, precision, conf_thres,
                                                       iou_thres);
  }
  if (resolved == "dml") {
    return std::make_unique<tv_anpr_detector_v17_dml>(resolution, resolved, precision, conf_thres,
                                                      iou_thres);
  }
  // The CPU class serves every resolved name not matched above.
  return std::make_unique<tv_anpr_detector_v17_cpu>(resolution, resolved, precision, conf_thres,
                                                    iou_thres);
}

}  // namespace tavrin
