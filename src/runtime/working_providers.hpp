// Which execution providers of a loaded ONNX Runtime really work on this machine. A core
// build may list only the CPU provider even with CUDA plug-ins beside it, and a listed
// accelerator may lack its driver: a provider counts only when appending it to a session
// and opening a session on a tiny model succeed. The probe program, `gpu-info` and the
// detector and reader all decide through this one function.
//
//   auto providers = tavrin::onnxruntime::working_providers(
//       Ort::GetAvailableProviders(), library_dir);
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::onnxruntime {

// `offered`: the providers the loaded runtime lists; `plugin_dir`: the folder of the
// loaded core, where it looks for its provider plug-ins. The result keeps the runtime's
// order with the plug-in providers that work put before the CPU provider. CUDA and
// TensorRT are tried only when their plug-in file is in `plugin_dir`. Needs the API
// initialised (ensure_loaded); leaves the process-wide environment as it found it.
[[nodiscard]] std::vector<std::string> working_providers(const std::vector<std::string>& offered,
                                                         const std::filesystem::path& plugin_dir);

}  // namespace tavrin::onnxruntime
