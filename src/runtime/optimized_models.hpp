// Optimised model graphs kept between runs. Most of the time a process takes to build a CPU
// session of the detector goes into ONNX Runtime's graph optimisation (its layout pass
// alone is some 50 ms), and every short `tv-anpr read` paid it again. The first session of
// a model saves the optimised graph in the toolkit's home; later sessions load that graph
// with optimisation off, which the runtime documents as the same model, ready to run.
//
// An optimised graph suits only the runtime and the processor features it was made with, so
// its file name holds the model's SHA-256, the runtime's version and the vector features the
// runtime's kernels choose by. Files are written under a unique name and renamed into place
// whole; one that does not load is removed and made again. The cache is best effort: when
// the home cannot be written, sessions are built as before.
//
//   if (auto cached = OptimizedModel::of(bytes)) session = cached->session(env, bytes, options);
#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

namespace tavrin::onnxruntime {

// Models smaller than this optimise in a few milliseconds: not worth a file.
inline constexpr std::size_t kSmallestCachedModel = 256 * 1024;

// <home>/cache/optimized-models: the folder of the kept graphs (TAVRIN_ANPR_HOME).
[[nodiscard]] std::filesystem::path optimized_models_dir();

class OptimizedModel {
 public:
  // The kept graph's place for `model`, or nothing for a model below kSmallestCachedModel.
  // Loads the runtime (it asks for its version).
  [[nodiscard]] static std::optional<OptimizedModel> of(std::span<const std::byte> model);

  // A session of the model with `options` (CPU provider only; full optimisation): from the
  // kept graph when there is one that loads, else built from `model`, keeping its optimised
  // graph for the next time. Throws what building from `model` throws.
  [[nodiscard]] Ort::Session session(Ort::Env& env, std::span<const std::byte> model,
                                     const Ort::SessionOptions& options) const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit OptimizedModel(std::filesystem::path path) : path_(std::move(path)) {}
  [[nodiscard]] std::optional<Ort::Session> load_kept(Ort::Env& env,
                                                      const Ort::SessionOptions& options) const;
  [[nodiscard]] Ort::Session build_and_keep(Ort::Env& env, std::span<const std::byte> model,
                                            const Ort::SessionOptions& options) const;

  std::filesystem::path path_;
};

}  // namespace tavrin::onnxruntime
