/*
 * Pins down with tables how a backend is chosen and how it shapes a model's file name. Provider
 * names and a TensorRT flag become a list of available backends, a request is resolved against
 * such a list, and the backend then joins resolution and precision in the name. Most cases pass in
 * a made-up machine, so they give the same result on any hardware.
 */
#include "recognition/backend_resolution.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::tavrin_anpr_d_v17::detail {
namespace {

using Strings = std::vector<std::string>;

const std::string kCpu = "CPUExecutionProvider";
const std::string kCuda = "CUDAExecutionProvider";
const std::string kDml = "DmlExecutionProvider";
const std::string kTrt = "TensorrtExecutionProvider";

// The order of the result does not follow the order of the providers: CUDA, CPU, DML comes out as
// cpu, dml, cuda. "cpu" is listed even when no provider is given, and the flag puts "trt" in place
// of "trt_onnx", with or without the provider.
TEST(DetectAvailableBackends, ListsCpuThenDmlThenCudaThenOneTensorRtKind) {
  struct Case {
    Strings providers;
    bool has_tensorrt;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {{kCpu}, false, {"cpu"}},
      {{}, false, {"cpu"}},
      {{kCuda, kCpu, kDml}, false, {"cpu", "dml", "cuda"}},
      {{kTrt, kCuda, kCpu}, false, {"cpu", "cuda", "trt_onnx"}},
      {{kTrt, kCuda, kCpu}, true, {"cpu", "cuda", "trt"}},
      {{kCpu}, true, {"cpu", "trt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_available_backends(c.providers, c.has_tensorrt), c.expected);
  }
}

TEST(GetBestBackend, ResolvesRequestsAgainstWhatTheMachineOffers) {
  struct Case {
    std::optional<std::string> request;
    Strings available;
    std::string expected;
  };
  const Strings cpu_only = {"cpu"};
  const Strings gpu_both = {"cpu", "dml", "cuda"};
  const Strings dml_only = {"cpu", "dml"};
  const Strings trt_provider = {"cpu", "cuda", "trt_onnx"};
  const Strings trt_loaded = {"cpu", "cuda", "trt"};
  // "auto" prefers cuda, then dml, then cpu. A missing, unknown or differently cased request falls
  // back to cpu, while "trt" also accepts "trt_onnx" when that is the kind on offer.
  const std::vector<Case> cases = {
      {"auto", gpu_both, "cuda"},      {"auto", dml_only, "dml"},
      {"auto", cpu_only, "cpu"},       {"auto", trt_loaded, "cuda"},  // never TensorRT by itself
      {std::nullopt, gpu_both, "cpu"}, {"cpu", gpu_both, "cpu"},
      {"cuda", gpu_both, "cuda"},      {"cuda", cpu_only, "cpu"},
      {"CUDA", gpu_both, "cpu"},       {"directml", gpu_both, "cpu"},
      {"gpu", gpu_both, "cpu"},        {"dml", dml_only, "dml"},
      {"trt", trt_loaded, "trt"},      {"trt", trt_provider, "trt_onnx"},
      {"trt", cpu_only, "cpu"},        {"trt_onnx", trt_provider, "trt_onnx"},
      {"", gpu_both, "cpu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_best_backend(c.request, c.available), c.expected) << c.request.value_or("<null>");
  }
}

// Nothing is passed in for the machine here, so this test depends on the build and the hardware
// that run it.
TEST(GetBestBackend, ThisMachineOffersTheCpuOnly) {
  EXPECT_FALSE(HAS_TENSORRT);
  EXPECT_EQ(detect_available_backends(), Strings{"cpu"});
  EXPECT_EQ(get_best_backend("auto"), "cpu");
  EXPECT_EQ(get_best_backend("trt"), "cpu");
}

TEST(GetV17ModelFilename, NamesTheFileForResolutionBackendAndPrecision) {
  struct Case {
    std::optional<std::string> resolution;
    std::string backend;
    std::optional<std::string> precision;
    std::string expected;
  };
  // Only "trt" changes the pattern: it adds its own part and turns fp32 or a missing precision
  // into fp16. "trt_onnx" shares the plain name, and elsewhere a missing value is spelled "None".
  const std::vector<Case> cases = {
      {"320p", "cpu", "fp32", "320p_fp32"},     {"640p", "cuda", "fp32", "640p_fp32"},
      {"640p", "cpu", "fp16", "640p_fp16"},     {"640p", "trt_onnx", "fp32", "640p_fp32"},
      {"640p", "trt", "fp16", "640p_trt_fp16"}, {"640p", "trt", "fp8", "640p_trt_fp8"},
      {"640p", "trt", "fp32", "640p_trt_fp16"}, {"320p", "trt", std::nullopt, "320p_trt_fp16"},
      {"1080p", "cpu", "fp32", "1080p_fp32"},   {std::nullopt, "cpu", std::nullopt, "None_None"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_v17_model_filename(c.resolution, c.backend, c.precision), c.expected);
  }
}

}  // namespace
}  // namespace tavrin::tavrin_anpr_d_v17::detail
