/*
 * Gathers facts about the installed runtime builds and this machine's GPU libraries. A build is
 * examined by running a separate probe program on its folder, and providers_of reads the provider
 * list out of that program's output. System checks go through uname, and library versions come
 * from opening the shared library briefly and calling its version function. A missing library or
 * an unreadable provider list gives an empty result, not an exception.
 */
#include "cli/runtime_probe.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/image_dir.hpp"
#include "runtime/build_probe.hpp"
#include "runtime/build_store.hpp"
#include "runtime/runtime_builds.hpp"

namespace tavrin::cli {
namespace {

namespace ort = onnxruntime;

constexpr const char* kMarker = "PROVIDERS_JSON:";

}  // namespace

process::RunOutcome run_runtime_probe(const std::filesystem::path& build_dir) {
  return ort::run_build_probe(own_image_dir() / "tavrin-ort-probe", build_dir);
}

std::filesystem::path loaded_build_dir() {
  if (const auto core = ort::active_core_library()) return core->parent_path();
  return ort::shipped_library_path().parent_path();
}

std::vector<std::string> providers_of(const std::string& probe_output) {
  std::vector<std::string> providers;
  std::istringstream lines(probe_output);
  for (std::string line; std::getline(lines, line);) {
    // Other output may surround the marker line. Only the text after the marker is parsed, so
    // PROVIDERS_JSON:["CPUExecutionProvider"] yields one entry.
    if (!line.starts_with(kMarker)) continue;
    try {
      providers = nlohmann::json::parse(line.substr(std::string_view(kMarker).size()))
                      .get<std::vector<std::string>>();
    } catch (const std::exception&) {
      // The last marker line decides even when it is broken, so a list from an earlier line is
      // dropped too.
      providers.clear();
    }
  }
  return providers;
}

std::pair<std::string, std::string> detect_ort_conflict() {
  try {
    const auto installed = ort::installed_runtimes("");
    // Checked first, so with all three builds installed the CUDA conflict is the one reported.
    if (installed.contains("onnxruntime") && installed.contains("onnxruntime-gpu")) {
      return {
          "Both onnxruntime (CPU) and onnxruntime-gpu are installed — GPU provider may be "
          "hidden",
          "cuda"};
    }
    if (installed.contains("onnxruntime") && installed.contains("onnxruntime-directml")) {
      return {
          "Both onnxruntime (CPU) and onnxruntime-directml are installed — DirectML provider "
          "may be hidden",
          "directml"};
    }
  } catch (const std::exception&) {
    // A listing that fails reports no conflict.
  }
  return {};
}

std::string system_name() {
  utsname names{};
  return uname(&names) == 0 ? names.sysname : "Linux";
}

std::pair<bool, std::string> gpu_target_supported(const std::string& target) {
  const std::string system = system_name();
  utsname names{};
  std::string machine = uname(&names) == 0 ? names.machine : "";
  // Lower case makes the comparisons below independent of how uname spells the processor. tolower
  // needs the unsigned char, since other negative values are undefined for it.
  std::transform(machine.begin(), machine.end(), machine.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // macOS is refused on both processor types, Linux only on ARM64. If uname fails, the system
  // counts as Linux with an empty machine name, and the target passes.
  if (target == "cuda" || target == "gpu") {
    if (system == "Darwin") {
      return {false,
              "onnxruntime-gpu (CUDA) is not available on macOS. Apple Silicon/Intel Macs use "
              "CPU inference. Run: tv-anpr gpu-setup cpu"};
    }
    if (system == "Linux" && (machine == "aarch64" || machine == "arm64")) {
      return {false,
              "onnxruntime-gpu CUDA wheels are x86_64-only. ARM64 Linux must use CPU inference. "
              "Run: tv-anpr gpu-setup cpu"};
    }
  }
  if (target == "directml" && system != "Windows") {
    return {false, "onnxruntime-directml is Windows-only (detected: " + system +
                       "). Run: tv-anpr gpu-setup cpu or cuda."};
  }
  // A target that no rule above names, such as "cpu", is supported on every system.
  return {true, ""};
}

std::string cuda_version_text() {
  // Opened at run time, so the program also starts where CUDA is not installed.
  void* library = dlopen("libcudart.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return "";
  using GetVersion = int (*)(int*);
  auto* get_version = reinterpret_cast<GetVersion>(dlsym(library, "cudaRuntimeGetVersion"));
  std::string text;
  if (get_version != nullptr) {
    int version = 0;
    get_version(&version);  // its status is not needed: 0 stays 0
    // 12040 gives 12040 / 1000 = 12 and 40 / 10 = 4, so the text is " (CUDA 12.4)".
    text = " (CUDA " + std::to_string(version / 1000) + "." + std::to_string(version % 1000 / 10) +
           ")";
  }
  dlclose(library);
  return text;
}

std::string tensorrt_version_text() {
  void* library = dlopen("libnvinfer.so.10", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return "";
  using GetVersion = int (*)();
  auto* get_version = reinterpret_cast<GetVersion>(dlsym(library, "getInferLibVersion"));
  std::string text;
  if (get_version != nullptr) {
    // major * 10000 + minor * 100 + patch since TensorRT 10.
    const int version = get_version();
    // 100300 gives 10, then 1003 % 100 = 3, then 0, which makes "10.3.0".
    text = std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
           std::to_string(version % 100);
  }
  // Closed only after the call, because the function pointer may dangle once the library is
  // unloaded; text owns its characters.
  dlclose(library);
  return text;
}

}  // namespace tavrin::cli
