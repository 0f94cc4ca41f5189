#include "runtime/onnx_runtime.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/errors.hpp"
#include "core/usable_cpus.hpp"
#include "runtime/runtime_builds.hpp"
#include "runtime/working_providers.hpp"

namespace tavrin::onnxruntime {
namespace {

// Loader state: the chosen path and, once loaded, the open library.
struct Loader {
  std::mutex mutex;
  std::optional<std::filesystem::path> chosen_path;
  // Kept open for the life of the process on purpose: the runtime registers exit-time
  // handlers and its objects may outlive any owner we could give it.
  void* library = nullptr;
  std::filesystem::path loaded_path;
  const OrtApiBase* api_base = nullptr;
  // Global intra-op pool size, fixed once the environment has been created.
  std::optional<int> global_pool_threads;
  bool environment_created = false;
  // The providers that work, found once per process (trial sessions are not free).
  std::optional<std::vector<std::string>> working_providers;
};

Loader& loader() {
  static Loader instance;
  return instance;
}

std::filesystem::path effective_path(const Loader& state) {
  if (state.chosen_path) return *state.chosen_path;
  return active_core_library().value_or(shipped_library_path());
}

// The runtime's own usage reporting, unless the user chose otherwise: left on, it writes a
// device id and an event database under ~/.cache/Microsoft and a log in /tmp, and may send
// events to its maker, none of which a user of this toolkit asked for. The runtime reads the
// variable when it loads and when its environment starts; setenv is called once, before then.
void keep_telemetry_off() {
  ::setenv("ORT_DISABLE_TELEMETRY", "1", /*overwrite=*/0);
}

}  // namespace

void set_library_path(const std::filesystem::path& path) {
  auto& state = loader();
  const std::lock_guard lock(state.mutex);
  if (state.library != nullptr && path != state.loaded_path) {
    throw RuntimeError("ONNX Runtime is already loaded from " + state.loaded_path.string() +
                       "; restart the program to use " + path.string());
  }
  state.chosen_path = path;
}

std::filesystem::path library_path() {
  auto& state = loader();
  const std::lock_guard lock(state.mutex);
  return state.library != nullptr ? state.loaded_path : effective_path(state);
}

void ensure_loaded() {
  auto& state = loader();
  const std::lock_guard lock(state.mutex);
  if (state.library != nullptr) return;

  const auto path = effective_path(state);
  keep_telemetry_off();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    throw RuntimeError("ONNX Runtime library could not be loaded from " + path.string() + ": " +
                       (reason != nullptr ? reason : "unknown error"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto* get_api_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
  const OrtApiBase* api_base = get_api_base != nullptr ? get_api_base() : nullptr;
  const OrtApi* api = api_base != nullptr ? api_base->GetApi(ORT_API_VERSION) : nullptr;
  if (api == nullptr) {
    dlclose(library);
    throw RuntimeError("ONNX Runtime library at " + path.string() + " does not offer API version " +
                       std::to_string(ORT_API_VERSION));
  }
  Ort::InitApi(api);
  state.library = library;
  state.api_base = api_base;
  state.loaded_path = path;
}

Ort::Env& environment() {
  ensure_loaded();
  static Ort::Env env = [] {
    auto& state = loader();
    const std::lock_guard lock(state.mutex);
    state.environment_created = true;
    if (!state.global_pool_threads) return Ort::Env(ORT_LOGGING_LEVEL_WARNING, "tavrin-anpr");
    Ort::ThreadingOptions threading;
    // Explicit sizes: with its default size the runtime pins each thread to a core.
    threading.SetGlobalIntraOpNumThreads(*state.global_pool_threads);
    threading.SetGlobalInterOpNumThreads(1);
    threading.SetGlobalSpinControl(thread_spinning() ? 1 : 0);
    return Ort::Env(threading, ORT_LOGGING_LEVEL_WARNING, "tavrin-anpr");
  }();
  return env;
}

void use_global_thread_pools(int intra_op_threads) {
  if (intra_op_threads < 1) throw ValueError("The thread pool needs at least one thread");
  auto& state = loader();
  const std::lock_guard lock(state.mutex);
  if (state.environment_created && state.global_pool_threads != intra_op_threads) {
    throw RuntimeError("ONNX Runtime's environment already exists; its thread pools are fixed");
  }
  state.global_pool_threads = intra_op_threads;
}

std::optional<int> global_thread_pool_size() {
  auto& state = loader();
  const std::lock_guard lock(state.mutex);
  return state.global_pool_threads;
}

int session_intra_op_threads() { return usable_cpu_count(); }

bool thread_spinning() {
  static const bool spinning = [] {
    const char* value = std::getenv("TAVRIN_ANPR_THREAD_SPINNING");
    std::string text = value != nullptr ? value : "";
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text == "1" || text == "true" || text == "yes" || text == "on";
  }();
  return spinning;
}

std::vector<std::string> available_providers() {
  ensure_loaded();
  auto& state = loader();
  const std::lock_guard lock(state.mutex);
  if (!state.working_providers) {
    state.working_providers =
        working_providers(Ort::GetAvailableProviders(), state.loaded_path.parent_path());
  }
  return *state.working_providers;
}

std::string runtime_version() {
  ensure_loaded();
  // Asked of the opened library: the C++ wrapper for this would link the runtime directly.
  return loader().api_base->GetVersionString();
}

}  // namespace tavrin::onnxruntime
