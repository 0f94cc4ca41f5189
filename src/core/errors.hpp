// The error kinds of the library. Each carries the exact message text the user sees and
// a kind name ("ValueError", ...) for the few places that print "Kind: message".
//
//   throw tavrin::ValueError("Unknown V17 model: x");
//   catch (const std::exception& e) { std::cout << tavrin::error_kind_name(e); }
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin {

// Mixin that names the kind of an error; every error class below derives from it.
class ErrorKind {
 public:
  virtual ~ErrorKind() = default;
  [[nodiscard]] virtual const char* kind_name() const noexcept = 0;
};

// Base of the error classes: a standard exception type that also names its kind.
template <typename StandardBase>
class NamedError : public StandardBase, public ErrorKind {
 public:
  using StandardBase::StandardBase;
};

// A bad argument or bad data: a wrong model name, an unusable file, an invalid setting.
class ValueError : public NamedError<std::invalid_argument> {
 public:
  using NamedError::NamedError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "ValueError"; }
};

// An argument of the wrong kind (where values arrive untyped: JSON, YAML, Python).
class TypeError : public NamedError<std::invalid_argument> {
 public:
  using NamedError::NamedError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "TypeError"; }
};

// A key that is not present.
class KeyError : public NamedError<std::out_of_range> {
 public:
  using NamedError::NamedError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "KeyError"; }
};

// A failure while running: model loading, inference, a failed request.
class RuntimeError : public NamedError<std::runtime_error> {
 public:
  using NamedError::NamedError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "RuntimeError"; }
};

// An operating-system failure: files, directories, processes.
class OSError : public NamedError<std::runtime_error> {
 public:
  using NamedError::NamedError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "OSError"; }
};

// Operations that exist but are not available, e.g. a back-end this machine lacks.
class NotImplementedError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "NotImplementedError"; }
};

// A file or program that is not there (and may not be fetched).
class FileNotFoundError : public OSError {
 public:
  using OSError::OSError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "FileNotFoundError"; }
};

// A wait that ran out of time.
class TimeoutError : public OSError {
 public:
  using OSError::OSError;
  [[nodiscard]] const char* kind_name() const noexcept override { return "TimeoutError"; }
};

// The kind name of any exception: ours by their kind, everything else "Exception".
[[nodiscard]] const char* error_kind_name(const std::exception& error) noexcept;

// "Kind: message", the form in which some messages quote an underlying error.
[[nodiscard]] std::string describe_error(const std::exception& error);

}  // namespace tavrin
