// Opens the ONNX Runtime library at run time and initialises its C++ API, so that the
// runtime build (CPU, CUDA, ...) can be chosen when the program runs, not when it is built.
// By default the active build chosen by `tv-anpr gpu-setup` is used (runtime_builds.hpp),
// else the copy shipped beside the program: <dir>/libonnxruntime.so or
// <dir>/../lib/libonnxruntime.so, where <dir> holds the program or library that contains
// this code.
//
//   Ort::Env& env = tavrin::onnxruntime::environment();   // loads on first use
//   auto providers = tavrin::onnxruntime::available_providers();
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::onnxruntime {

// Chooses the library file to open. Must be called before the first use; once the
// library is loaded a different path is refused with RuntimeError. Thread-safe.
void set_library_path(const std::filesystem::path& path);

// The library file that is (or will be) opened.
[[nodiscard]] std::filesystem::path library_path();

// Loads the library once and initialises the API. Throws RuntimeError naming the path
// when the file is missing or is not an ONNX Runtime library of a usable version.
// Thread-safe; later calls return at once.
void ensure_loaded();

// The process-wide ONNX Runtime environment, created on first use (loads the library).
[[nodiscard]] Ort::Env& environment();

// Makes every session of this process share one intra-op thread pool of `intra_op_threads`
// threads (the runtime's global thread pools), so that many model runs at once neither
// oversubscribe the cores nor keep idle threads busy; results do not change. Must be called
// before the environment is created; the same size again is fine. Throws ValueError for a
// size below 1, RuntimeError for another size once the environment exists. Thread-safe.
void use_global_thread_pools(int intra_op_threads);

// The size chosen with use_global_thread_pools, or nothing (sessions keep their own pools).
[[nodiscard]] std::optional<int> global_thread_pool_size();

// The intra-op threads of a session with a pool of its own: the CPUs the process may use
// (core/usable_cpus.hpp). The runtime's own default would take every core of the machine and
// pin its threads to them, also to cores outside the process's affinity mask.
[[nodiscard]] int session_intra_op_threads();

// Whether the runtime's pool threads spin while they wait for work. Off unless
// TAVRIN_ANPR_THREAD_SPINNING is "1", "true", "yes" or "on" (read once): spinning can cut
// the latency of back-to-back runs a little on an otherwise idle machine, but burns the
// CPUs that other work (or other images) would use.
[[nodiscard]] bool thread_spinning();

// The execution providers of this runtime build that work on this machine, e.g.
// "CPUExecutionProvider" (see working_providers.hpp); found once per process.
[[nodiscard]] std::vector<std::string> available_providers();

// The runtime's own version text, e.g. "1.29.0".
[[nodiscard]] std::string runtime_version();

}  // namespace tavrin::onnxruntime
