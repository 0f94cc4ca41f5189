/*
 * Folds a region name to a token and looks that up, handing back the token itself when the lookup
 * finds nothing.
 */
#include "recognition/region_resolution.hpp"

#include "recognition/name_folding.hpp"
#include "recognition/region_mapping.hpp"

namespace tavrin::regions {

namespace detail {

std::string normalize_region_token(std::string_view value) {
  const std::string lowered = full_lower_case(value);
  const std::string joined = remove_separators(strip_whitespace(lowered));
  std::string token;
  token.reserve(joined.size());
  for (const char c : joined) {
    // Runs on the joined text, so " EU+ " has become "eu+" here and ends as "euplus", matching the
    // table's key.
    if (c == '+') {
      token += "plus";
    } else {
      token.push_back(c);
    }
  }
  return token;
}

}  // namespace detail

std::string resolve_region(std::string_view name) {
  std::string token = detail::normalize_region_token(name);
  if (const auto code = find_region_code(token)) return std::string(*code);
  return token;
}

}  // namespace tavrin::regions
