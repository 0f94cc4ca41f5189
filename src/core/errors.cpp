/*
 * Names a caught exception by casting sideways at run time from std::exception to ErrorKind, two
 * unrelated bases of one object.
 */
#include "core/errors.hpp"

namespace tavrin {

const char* error_kind_name(const std::exception& error) noexcept {
  if (const auto* kind = dynamic_cast<const ErrorKind*>(&error)) return kind->kind_name();
  return "Exception";
}

std::string describe_error(const std::exception& error) {
  return std::string(error_kind_name(error)) + ": " + error.what();
}

}  // namespace tavrin
