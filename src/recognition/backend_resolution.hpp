// Which execution back-end a detector runs on: the back-ends this machine offers, the
// resolution of a requested back-end name, and the model file name for a back-end.
//
//   get_best_backend("auto")  // "cuda" with CUDA, else "dml" with DirectML, else "cpu"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// True when a TensorRT runtime and a CUDA driver were found when the program started.
// Builds without a TensorRT adapter (the only kind so far) always say false.
extern const bool HAS_TENSORRT;

}  // namespace tavrin

namespace tavrin::tavrin_anpr_d_v17::detail {

// "cpu" first, then "dml" and "cuda" when ONNX Runtime offers their providers, then "trt"
// when HAS_TENSORRT or else "trt_onnx" when ONNX Runtime offers its TensorRT provider.
[[nodiscard]] std::vector<std::string> detect_available_backends(
    const std::vector<std::string>& providers, bool has_tensorrt);

// The same for this machine: asks ONNX Runtime afresh. A failure to ask leaves "cpu" only.
[[nodiscard]] std::vector<std::string> detect_available_backends();

// Resolves a request against the available back-ends: "auto" picks cuda, dml, cpu in that
// order; a request that is available is kept; "trt" falls back to "trt_onnx" or "cpu";
// anything else (unknown, missing, null) is "cpu". Comparisons are case-sensitive.
[[nodiscard]] std::string get_best_backend(const std::optional<std::string>& requested,
                                           const std::vector<std::string>& available);

// The same against this machine's back-ends.
[[nodiscard]] std::string get_best_backend(const std::optional<std::string>& requested);

// The model file name to ask the model store for: "<resolution>_<precision>", or for the
// "trt" back-end "<resolution>_trt_fp16" ("_trt_fp8" for precision fp8). Null parts are
// written "None".
[[nodiscard]] std::string get_v17_model_filename(const std::optional<std::string>& resolution,
                                                 std::string_view backend,
                                                 const std::optional<std::string>& precision);

// Writes one green "[DETECTOR-V17] " line to standard output; callers check the verbose
// level first.
void print_detector(std::string_view message);

}  // namespace tavrin::tavrin_anpr_d_v17::detail
