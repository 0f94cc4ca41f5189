// The errors a route raises to choose its answer. The framework turns an HttpError into
// its status with {"detail": ...}, a RequestValidationError into 422 with the list of
// refused parameters, and every other exception into 500 {"detail": "Internal Server Error"}.
//
//   throw tavrin::http::HttpError(503, "Models not loaded.");
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace tavrin::http {

// An answer with a status and a detail (usually a text).
class HttpError : public NamedError<std::runtime_error> {
 public:
  HttpError(int status, const char* detail) : HttpError(status, nlohmann::ordered_json(detail)) {}
  HttpError(int status, const std::string& detail)
      : HttpError(status, nlohmann::ordered_json(detail)) {}
  HttpError(int status, nlohmann::ordered_json detail)
      : NamedError(detail.is_string() ? detail.get<std::string>() : detail.dump()),
        status_(status),
        detail_(std::move(detail)) {}

  [[nodiscard]] const char* kind_name() const noexcept override { return "HTTPException"; }
  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] const nlohmann::ordered_json& detail() const noexcept { return detail_; }

 private:
  int status_;
  nlohmann::ordered_json detail_;
};

// A request body that a handler reads as JSON and that is not JSON, or not the JSON value
// the handler needs: 400 {"detail": "Invalid JSON body: <reason>"}.
class InvalidJsonBody : public HttpError {
 public:
  explicit InvalidJsonBody(const std::string& reason)
      : HttpError(400, "Invalid JSON body: " + reason) {}
};

// One refused declared parameter: what went wrong ("missing", "int_parsing", ...), where
// (["query", "limit"]), the message, the value that came and, for some kinds, more context.
struct ValidationIssue {
  std::string type;
  nlohmann::ordered_json loc;
  std::string msg;
  nlohmann::ordered_json input;
  nlohmann::ordered_json ctx = nullptr;  // left out of the answer when null
};

// Declared parameters that are missing or do not convert; answered with 422 before the
// handler runs.
class RequestValidationError : public NamedError<std::invalid_argument> {
 public:
  explicit RequestValidationError(std::vector<ValidationIssue> issues)
      : NamedError("request validation failed"), issues_(std::move(issues)) {}

  [[nodiscard]] const char* kind_name() const noexcept override { return "RequestValidationError"; }
  [[nodiscard]] const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }

 private:
  std::vector<ValidationIssue> issues_;
};

}  // namespace tavrin::http
