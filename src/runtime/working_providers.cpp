#include "runtime/working_providers.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::onnxruntime {
namespace {

constexpr std::string_view kCpu = "CPUExecutionProvider";
constexpr std::string_view kCuda = "CUDAExecutionProvider";
constexpr std::string_view kTensorrt = "TensorrtExecutionProvider";

// A model of one Identity node (float[1] -> float[1], opset 13): the smallest graph a
// provider must accept for a session to open.
constexpr std::array<std::uint8_t, 63> kIdentityModel = {
    0x08, 0x08, 0x3a, 0x37, 0x0a, 0x10, 0x0a, 0x01, 0x78, 0x12, 0x01, 0x79, 0x22, 0x08, 0x49, 0x64,
    0x65, 0x6e, 0x74, 0x69, 0x74, 0x79, 0x12, 0x01, 0x70, 0x5a, 0x0f, 0x0a, 0x01, 0x78, 0x12, 0x0a,
    0x0a, 0x08, 0x08, 0x01, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x01, 0x62, 0x0f, 0x0a, 0x01, 0x79, 0x12,
    0x0a, 0x0a, 0x08, 0x08, 0x01, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x01, 0x42, 0x02, 0x10, 0x0d};

// The plug-in file a provider needs beside the core, when it needs one.
std::optional<std::string_view> plugin_of(std::string_view provider) {
  if (provider == kCuda) return "libonnxruntime_providers_cuda.so";
  if (provider == kTensorrt) return "libonnxruntime_providers_tensorrt.so";
  return std::nullopt;
}

bool session_opens(std::string_view provider) {
  try {
    // A temporary environment: when none exists yet it is gone again afterwards, so the
    // process can still choose its thread pools when it creates the real one.
    const Ort::Env env(ORT_LOGGING_LEVEL_FATAL, "tavrin-provider-check");
    Ort::SessionOptions options;
    if (provider == kCuda) {
      options.AppendExecutionProvider_CUDA(OrtCUDAProviderOptions{});
    } else {
      options.AppendExecutionProvider_TensorRT(OrtTensorRTProviderOptions{});
    }
    const Ort::Session session(env, kIdentityModel.data(), kIdentityModel.size(), options);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> working_providers(const std::vector<std::string>& offered,
                                           const std::filesystem::path& plugin_dir) {
  std::vector<std::string> candidates;
  for (const auto provider : {kTensorrt, kCuda}) {
    if (std::find(offered.begin(), offered.end(), provider) == offered.end()) {
      candidates.emplace_back(provider);
    }
  }
  candidates.insert(candidates.end(), offered.begin(), offered.end());
  // The CPU provider goes last, as the runtime lists it.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const std::string& name) { return name != kCpu; });

  std::vector<std::string> working;
  for (const auto& provider : candidates) {
    const auto plugin = plugin_of(provider);
    if (plugin) {
      std::error_code ec;
      if (!std::filesystem::exists(plugin_dir / *plugin, ec)) continue;
      if (!session_opens(provider)) continue;
    }
    working.push_back(provider);
  }
  return working;
}

}  // namespace tavrin::onnxruntime
