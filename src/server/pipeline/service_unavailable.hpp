// The error of a request the server cannot serve at the moment, such as a recognition while
// the models are not loaded. The routes answer it with status 503 and {"detail": what()}.
//
//   throw ServiceUnavailable("Models not loaded.");
#pragma once

#include "core/errors.hpp"

namespace tavrin::server {

class ServiceUnavailable : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;

  static constexpr int kStatus = 503;

  [[nodiscard]] const char* kind_name() const noexcept override { return "HTTPException"; }
  [[nodiscard]] static int status() noexcept { return kStatus; }
};

}  // namespace tavrin::server
