/*
 * Decides from the bytes buffered so far whether a request head is still incomplete, complete or
 * to be refused. No state is kept between calls, so the caller passes the whole buffer again after
 * each read. The limits are tested before the end of the head is seen, which is what stops a
 * sender who never finishes it. Once the blank line arrives, complete_head judges the fields
 * together and prepares the head to hand on.
 */
#include "server/http/request_head.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tavrin::http {
namespace {

HeadCheck refused(int status, std::string detail) {
  HeadCheck check;
  check.state = HeadCheck::State::kRefused;
  check.status = status;
  check.detail = std::move(detail);
  return check;
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A line without a colon has an empty name and so equals none of the fields looked for.
std::string_view field_name(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

std::string_view field_value(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// A NUL would cut a name or value short in the library's C-string handling.
bool has_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

// The head once its end is known: the fields it may not carry, and the Range it drops.
HeadCheck complete_head(std::string_view head, const std::vector<std::string_view>& lines) {
  if (has_nul(head)) return refused(400, "NUL byte in the request head");
  // Counted over all lines first, since two lengths, or a length beside a transfer encoding, would
  // leave it ambiguous where the body ends.
  std::size_t lengths = 0;
  std::size_t encodings = 0;
  std::size_t ranges = 0;
  bool several_ranges = false;
  for (const auto line : lines) {
    const std::string_view name = field_name(line);
    if (same_name(name, "Content-Length")) ++lengths;
    if (same_name(name, "Transfer-Encoding")) ++encodings;
    if (same_name(name, "Range")) {
      ++ranges;
      // "Range: bytes=0-1,5-6" asks for two ranges in one field; repeated Range fields are caught
      // by the count instead.
      several_ranges = several_ranges || field_value(line).find(',') != std::string_view::npos;
    }
  }
  if (lengths > 1) return refused(400, "More than one Content-Length");
  if (lengths > 0 && encodings > 0)
    return refused(400, "Both Content-Length and Transfer-Encoding");
  HeadCheck check;
  check.state = HeadCheck::State::kComplete;
  // Measured on the received bytes, not on the rebuilt head, which may be shorter; the body starts
  // at this offset in the buffer.
  check.consumed = head.size();
  if (ranges > 1 || several_ranges) {
    // Several ranges would each be built in memory, overlapping ones too: the whole
    // content once instead, as a server may answer any Range.
    for (const auto line : lines) {
      // The request line is the first entry of `lines` and passes through here too. The lines were
      // stored without their ends, so each gets CRLF again.
      if (!same_name(field_name(line), "Range")) check.head.append(line).append("\r\n");
    }
    check.head.append("\r\n");
  } else {
    check.head.assign(head);
  }
  return check;
}

}  // namespace

HeadCheck check_request_head(std::string_view buffered, const HeadLimits& limits) {
  const auto first_end = buffered.find('\n');
  // Until the line feed arrives, everything buffered counts as request line, so an endless one is
  // refused without waiting for its end.
  const std::size_t first_size = first_end == std::string_view::npos
                                     ? buffered.size()
                                     : without_cr(buffered.substr(0, first_end)).size();
  if (first_size > limits.max_request_line) return refused(414, "URI Too Long");
  if (first_end == std::string_view::npos) {
    if (has_nul(buffered)) return refused(400, "NUL byte in the request head");
    return {};
  }
  std::vector<std::string_view> lines{without_cr(buffered.substr(0, first_end))};
  std::size_t start = first_end + 1;
  while (true) {
    const auto end = buffered.find('\n', start);
    // With a limit of 16384 a head of exactly 16384 bytes passes. A line ending beyond that is
    // refused, and so is an unfinished head that has already filled the limit.
    if (end == std::string_view::npos || end + 1 > limits.max_head_bytes) {
      if (std::min(buffered.size(), end) >= limits.max_head_bytes) {
        return refused(431, "Request Header Fields Too Large");
      }
      if (has_nul(buffered)) return refused(400, "NUL byte in the request head");
      return {};
    }
    const std::string_view line = without_cr(buffered.substr(start, end - start));
    if (line.empty()) return complete_head(buffered.substr(0, end + 1), lines);
    // `lines` also holds the request line: with a limit of 100, it has 101 entries after the
    // hundredth field, and the next field is refused.
    if (lines.size() > limits.max_header_fields) {
      return refused(431, "Request Header Fields Too Large");
    }
    lines.push_back(line);
    start = end + 1;
  }
}

}  // namespace tavrin::http
