/*
 * Compiles a route path into segments once, then matches request paths against them one by one.
 * Both sides go through split_segments, so they agree on what a segment is: a parameter takes
 * exactly one, and a trailing slash counts as an extra empty one.
 */
#include "server/http/route_pattern.hpp"

#include <algorithm>
#include <cctype>

#include "core/errors.hpp"

namespace tavrin::http {
namespace {

// The path must not be empty, as its first character is dropped unseen; both callers check for the
// "/" first. "/a/" gives "a" and "", and "/" gives one empty segment.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  path.remove_prefix(1);  // the leading "/"
  while (true) {
    const auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

RoutePattern::RoutePattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') {
    throw ValueError("Route path must start with '/': " + std::string(pattern));
  }
  for (const auto piece : split_segments(pattern)) {
    Segment segment;
    if (!piece.empty() && piece.front() == '{') {
      if (piece.back() != '}')
        throw ValueError("Unclosed parameter in route path: " + std::string(pattern));
      // A piece that starts with "{" and ends with "}" has at least two characters, so the size
      // cannot wrap. "{id:int}" leaves "id:int": the name "id", digits only.
      const std::string_view inner = piece.substr(1, piece.size() - 2);
      const auto colon = inner.find(':');
      segment.is_parameter = true;
      segment.text = std::string(inner.substr(0, colon));
      if (colon != std::string_view::npos) {
        if (inner.substr(colon + 1) != "int") {
          throw ValueError("Unknown converter in route path: " + std::string(pattern));
        }
        segment.digits_only = true;
      }
    } else {
      segment.text = std::string(piece);
    }
    segments_.push_back(std::move(segment));
  }
}

bool RoutePattern::match(std::string_view path, NameValues& params) const {
  if (path.empty() || path.front() != '/') return false;
  const auto pieces = split_segments(path);
  if (pieces.size() != segments_.size()) return false;
  // Collected apart, so that a mismatch in a later segment leaves the caller's `params` untouched.
  NameValues found;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Segment& segment = segments_[i];
    if (!segment.is_parameter) {
      if (pieces[i] != segment.text) return false;
      continue;
    }
    // Needed before the digit test, which an empty piece would pass.
    if (pieces[i].empty()) return false;
    if (segment.digits_only && !std::all_of(pieces[i].begin(), pieces[i].end(),
                                            [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return false;
    }
    // The text is kept unconverted: "007" stays "007".
    found.emplace_back(segment.text, std::string(pieces[i]));
  }
  params.insert(params.end(), found.begin(), found.end());
  return true;
}

std::vector<std::string> RoutePattern::parameter_names() const {
  std::vector<std::string> names;
  for (const auto& segment : segments_) {
    if (segment.is_parameter) names.push_back(segment.text);
  }
  return names;
}

}  // namespace tavrin::http
