#include "store/search_pattern.hpp"

#include "core/json_text.hpp"

namespace tavrin::store::detail {

std::string stored_text_form(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    // A run of non-ASCII characters holds no quote, backslash or control character, so its
    // JSON text is exactly the escapes between two quotes.
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    const std::string quoted = to_json_text(std::string(text.substr(i, end - i)));
    out.append(quoted, 1, quoted.size() - 2);
    i = end;
  }
  return out;
}

std::string keyed_value_pattern(std::string_view key, std::string_view value) {
  return "%\"" + std::string(key) + "\"%" + stored_text_form(value) + "%";
}

}  // namespace tavrin::store::detail
