/*
 * Works out which back-ends can be offered, turns a requested name into one of them, and builds
 * the matching model file name. The one-argument get_best_backend detects this machine's back-ends
 * and passes them to the two-argument form, which works on its arguments alone.
 */
#include "recognition/backend_resolution.hpp"

#include <algorithm>
#include <iostream>

#include "core/verbose.hpp"
#include "recognition/tensorrt/tensorrt_platform.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin {

// Set once during static initialization, so initializers in other source files cannot count on it
// being ready.
const bool HAS_TENSORRT = tensorrt::installed_platform() != nullptr;

}  // namespace tavrin

namespace tavrin::tavrin_anpr_d_v17::detail {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::vector<std::string> detect_available_backends(const std::vector<std::string>& providers,
                                                   bool has_tensorrt) {
  std::vector<std::string> backends{"cpu"};
  if (contains(providers, "DmlExecutionProvider")) backends.emplace_back("dml");
  if (contains(providers, "CUDAExecutionProvider")) backends.emplace_back("cuda");
  // At most one TensorRT entry is listed: "trt" hides "trt_onnx" even when the provider is there
  // too.
  if (has_tensorrt) {
    backends.emplace_back("trt");
  } else if (contains(providers, "TensorrtExecutionProvider")) {
    backends.emplace_back("trt_onnx");
  }
  return backends;
}

std::vector<std::string> detect_available_backends() {
  std::vector<std::string> providers;
  // On failure providers stays empty, so only HAS_TENSORRT can still add an entry to "cpu".
  try {
    providers = onnxruntime::available_providers();
  } catch (const std::exception&) {
    // Without a usable runtime only the CPU is offered; loading reports the real fault.
  }
  return detect_available_backends(providers, HAS_TENSORRT);
}

std::string get_best_backend(const std::optional<std::string>& requested,
                             const std::vector<std::string>& available) {
  if (!requested) return "cpu";
  if (*requested == "auto") {
    // TensorRT is not considered here, so "auto" gives "cpu" even when "trt" is available without
    // cuda or dml.
    for (const char* preferred : {"cuda", "dml"}) {
      if (contains(available, preferred)) return preferred;
    }
    return "cpu";
  }
  if (contains(available, *requested)) return *requested;
  if (*requested == "trt" && contains(available, "trt_onnx")) return "trt_onnx";
  return "cpu";
}

std::string get_best_backend(const std::optional<std::string>& requested) {
  return get_best_backend(requested, detect_available_backends());
}

std::string get_v17_model_filename(const std::optional<std::string>& resolution,
                                   std::string_view backend,
                                   const std::optional<std::string>& precision) {
  const std::string res = resolution.value_or("None");
  const std::string prec = precision.value_or("None");
  if (backend == "trt") {
    // A precision other than fp8 or fp16, null included, becomes fp16: "640" with "fp32" gives
    // "640_trt_fp16". The "trt_onnx" back-end takes the plain name below instead.
    return res + "_trt_" + (prec == "fp8" || prec == "fp16" ? prec : std::string("fp16"));
  }
  return res + "_" + prec;
}

void print_detector(std::string_view message) {
  print_colored_line(std::cout, kAnsiBrightGreen, "[DETECTOR-V17] ", message);
}

}  // namespace tavrin::tavrin_anpr_d_v17::detail
