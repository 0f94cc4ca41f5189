// What gpu-setup and gpu-info learn about the runtime builds from outside the running
// program: the probe program run on a build folder, the conflict between builds, the
// support of a target on this system, and the CUDA runtime's version text.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/child_process.hpp"

namespace tavrin::cli {

// Runs tavrin-ort-probe (beside this program) on `build_dir`.
[[nodiscard]] process::RunOutcome run_runtime_probe(const std::filesystem::path& build_dir);

// The folder the programs load the runtime from: the active build, else the shipped copy's.
[[nodiscard]] std::filesystem::path loaded_build_dir();

// The provider list of the probe's output: the last "PROVIDERS_JSON:" line wins; empty
// when there is none or it does not parse.
[[nodiscard]] std::vector<std::string> providers_of(const std::string& probe_output);

// (message, fix target): the CPU build installed beside the CUDA or DirectML build; two
// empty texts otherwise. Never throws.
[[nodiscard]] std::pair<std::string, std::string> detect_ort_conflict();

// (supported, message) of a gpu-setup target on this system and processor.
[[nodiscard]] std::pair<bool, std::string> gpu_target_supported(const std::string& target);

// The system's name as uname reports it ("Linux").
[[nodiscard]] std::string system_name();

// " (CUDA 12.4)" from libcudart.so's cudaRuntimeGetVersion; empty when it cannot be asked.
[[nodiscard]] std::string cuda_version_text();

// TensorRT's version ("10.3.0") from libnvinfer.so.10's getInferLibVersion; empty when
// that library or its version cannot be had.
[[nodiscard]] std::string tensorrt_version_text();

}  // namespace tavrin::cli
