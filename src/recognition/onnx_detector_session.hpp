// An ONNX Runtime inference session for the plate detector, built from the model bytes in
// memory: runs a float tensor through the model's first input to its first output. Keeps
// ONNX Runtime's headers out of the detector classes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/float_tensor.hpp"

namespace tavrin::tavrin_anpr_d_v17::detail {

class OnnxDetectorSession {
 public:
  // Requests the wanted providers that ONNX Runtime offers, in order (the CPU runs what the
  // others do not take). Throws whatever ONNX Runtime raises for bytes it cannot load.
  OnnxDetectorSession(std::string_view model_bytes, const std::vector<std::string>& providers);
  ~OnnxDetectorSession();
  OnnxDetectorSession(OnnxDetectorSession&&) noexcept;
  OnnxDetectorSession& operator=(OnnxDetectorSession&&) noexcept;

  // Runs the model. Thread-safe. Throws ValueError for a tensor whose shape disagrees with its
  // values, TypeError for an output that is not a float tensor, and ONNX Runtime's errors.
  [[nodiscard]] FloatTensor run(const FloatTensor& input) const;

  // The providers actually requested.
  [[nodiscard]] const std::vector<std::string>& providers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::tavrin_anpr_d_v17::detail
