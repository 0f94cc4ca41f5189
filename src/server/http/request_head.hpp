// The checks on a request head before the HTTP library parses it: the head is read by the
// server's own front, whole, within fixed bounds, so that neither a flood of header lines nor
// a head sent a byte at a time can hold memory or a connection thread.
//
//   HeadLimits limits;
//   HeadCheck check = check_request_head(buffered, limits);
//   if (check.state == HeadCheck::State::kComplete) serve(check.head, rest_of(buffered));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::http {

struct HeadLimits {
  std::size_t max_request_line = 8 * 1024;  // longer: 414
  std::size_t max_head_bytes = 16 * 1024;   // request line and header fields; more: 431
  std::size_t max_header_fields = 100;      // more: 431
};

struct HeadCheck {
  enum class State { kIncomplete, kComplete, kRefused } state = State::kIncomplete;
  // kComplete: the bytes of `buffered` the head takes, and the head to hand on (a Range
  // asking for more than one range is left out, so the whole content goes once).
  std::size_t consumed = 0;
  std::string head;
  // kRefused: the status and the detail of the answer.
  int status = 0;
  std::string detail;
};

// Looks at the bytes received so far on a connection (they start with a request head).
[[nodiscard]] HeadCheck check_request_head(std::string_view buffered, const HeadLimits& limits);

}  // namespace tavrin::http
