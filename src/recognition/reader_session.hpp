// The plate reader's ONNX Runtime session: created once from the model bytes with the
// execution providers the back-end setting asks for, then run once per batch of crops.
// ONNX Runtime stays inside reader_session.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct OrtValue;  // ONNX Runtime's value type; only its owner is declared here

namespace tavrin::reader {

// Providers in the order the back-end setting asks for them, limited to `available`:
// "cpu" -> CPU only; "dml" -> DirectML if offered, then CPU; anything else (or none) ->
// CUDA if offered, DirectML if offered, then CPU. Exact, case-sensitive comparison.
[[nodiscard]] std::vector<std::string> reader_provider_order(
    const std::optional<std::string>& backend, const std::vector<std::string>& available);

// Releases an output value of ONNX Runtime.
struct OrtValueRelease {
  void operator()(OrtValue* value) const noexcept;
};

// The model's raw scores for a batch: shape (N, T, C), row-major, read in place from the
// runtime's output (not copied); `values` stays valid while this object lives. Move-only.
struct ScoreTensor {
  std::span<const float> values;
  std::size_t images = 0;
  std::size_t steps = 0;
  std::size_t classes = 0;
  std::unique_ptr<OrtValue, OrtValueRelease> output;  // owns what `values` points into
};

class ReaderSession {
 public:
  // Creates the session from the model in memory. Throws Ort::Exception when ONNX
  // Runtime refuses the model or a provider.
  ReaderSession(std::span<const std::byte> model_bytes, const std::vector<std::string>& providers);
  ~ReaderSession();
  ReaderSession(const ReaderSession&) = delete;
  ReaderSession& operator=(const ReaderSession&) = delete;

  // Runs the model once on a float32 tensor of `shape` (N, 3, H, W) and returns its first
  // output, which must be a float tensor (N, T, C). Throws RuntimeError with ONNX
  // Runtime's message when the run fails, or when the output has another form.
  // Thread-safe.
  [[nodiscard]] ScoreTensor run(std::span<const float> input,
                                const std::array<std::int64_t, 4>& shape) const;

  // The provider ONNX Runtime put first for this session.
  [[nodiscard]] const std::string& first_provider() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::reader
