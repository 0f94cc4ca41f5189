#include "runtime/optimized_models.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "core/home_dir.hpp"
#include "core/private_directories.hpp"
#include "core/sha256.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::onnxruntime {
namespace {

// The vector features by which the runtime's kernels and its layout pass choose (the block
// size of the blocked layout follows the widest vectors).
std::string processor_features() {
  std::string features;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const auto add = [&features](bool present, const char* name) {
    if (present) features += std::string(features.empty() ? "" : "+") + name;
  };
  add(__builtin_cpu_supports("avx") != 0, "avx");
  add(__builtin_cpu_supports("avx2") != 0, "avx2");
  add(__builtin_cpu_supports("fma") != 0, "fma");
  add(__builtin_cpu_supports("avx512f") != 0, "avx512f");
  add(__builtin_cpu_supports("avx512bw") != 0, "avx512bw");
  add(__builtin_cpu_supports("avx512vnni") != 0, "avx512vnni");
  add(__builtin_cpu_supports("avxvnni") != 0, "avxvnni");
#endif
  return features.empty() ? "generic" : features;
}

// A short text safe in a file name: letters, digits, '.', '-' and '+' kept, others '_'.
std::string file_name_part(const std::string& text) {
  std::string part;
  for (const char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '+';
    part += kept ? c : '_';
  }
  return part;
}

std::filesystem::path unique_partial_path(const std::filesystem::path& path) {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  return path.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(thread) + "-" +
         std::to_string(ticks) + ".part";
}

bool written_through(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

std::filesystem::path optimized_models_dir() { return anpr_home() / "cache" / "optimized-models"; }

std::optional<OptimizedModel> OptimizedModel::of(std::span<const std::byte> model) {
  if (model.size() < kSmallestCachedModel) return std::nullopt;
  Sha256 digest;
  digest.update({reinterpret_cast<const char*>(model.data()), model.size()});
  const std::string name = digest.finish_hex() + "-ort" + file_name_part(runtime_version()) + "-" +
                           processor_features() + ".onnx";
  return OptimizedModel(optimized_models_dir() / name);
}

Ort::Session OptimizedModel::session(Ort::Env& env, std::span<const std::byte> model,
                                     const Ort::SessionOptions& options) const {
  if (auto kept = load_kept(env, options)) return std::move(*kept);
  try {
    return build_and_keep(env, model, options);
  } catch (const Ort::Exception&) {
    // Keeping the graph failed (or the model is refused, which the plain build says again).
  }
  return {env, model.data(), model.size(), options};
}

std::optional<Ort::Session> OptimizedModel::load_kept(Ort::Env& env,
                                                      const Ort::SessionOptions& options) const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path_, error)) return std::nullopt;
  Ort::SessionOptions ready = options.Clone();
  ready.SetGraphOptimizationLevel(ORT_DISABLE_ALL);  // optimised already
  try {
    return Ort::Session(env, path_.c_str(), ready);
  } catch (const Ort::Exception&) {
    std::filesystem::remove(path_, error);  // damaged or from elsewhere: made again
    return std::nullopt;
  }
}

Ort::Session OptimizedModel::build_and_keep(Ort::Env& env, std::span<const std::byte> model,
                                            const Ort::SessionOptions& options) const {
  std::error_code error;
  create_private_directories(path_.parent_path(), error);
  if (error || ::access(path_.parent_path().c_str(), W_OK) != 0) {
    return {env, model.data(), model.size(), options};
  }
  const auto partial = unique_partial_path(path_);
  Ort::SessionOptions keeping = options.Clone();
  keeping.SetOptimizedModelFilePath(partial.c_str());
  // The runtime warns that a graph optimised this far suits this machine only, which is
  // what the file name already says.
  keeping.SetLogSeverityLevel(ORT_LOGGING_LEVEL_ERROR);
  try {
    Ort::Session session(env, model.data(), model.size(), keeping);
    // On disk before it takes its name, so that a crash leaves the whole graph or none.
    if (!written_through(partial)) {
      std::filesystem::remove(partial, error);
      return session;
    }
    std::filesystem::rename(partial, path_, error);
    if (error) std::filesystem::remove(partial, error);
    return session;
  } catch (...) {
    std::filesystem::remove(partial, error);
    throw;
  }
}

}  // namespace tavrin::onnxruntime
