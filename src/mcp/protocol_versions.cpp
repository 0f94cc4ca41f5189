/*
 * Checks a client's protocol version against the fixed list by exact text, and falls back to the
 * list's front entry, so the array must stay ordered newest first.
 */
#include "mcp/protocol_versions.hpp"

#include <algorithm>

namespace tavrin::mcp {

bool supported_version(std::string_view version) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) !=
         kProtocolVersions.end();
}

std::string negotiate_version(std::string_view requested) {
  return std::string(supported_version(requested) ? requested : kProtocolVersions.front());
}

std::string supported_versions_text() {
  std::string text;
  for (const auto version : kProtocolVersions) {
    if (!text.empty()) text += ", ";
    text += version;
  }
  return text;
}

}  // namespace tavrin::mcp
