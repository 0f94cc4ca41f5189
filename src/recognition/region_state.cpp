/*
 * Computes the region and the allowed vocabulary indices for a requested region name, keeping no
 * state between calls. switch_region resolves the name to a code, then tries the whole vocabulary,
 * the model's own lists and the fallback in that order. Only the fallback path builds a warning
 * and sends it on, before the result is made.
 */
#include "recognition/region_state.hpp"

#include <iostream>
#include <numeric>

#include "recognition/region_resolution.hpp"

namespace tavrin::regions {
namespace {

constexpr std::string_view kUniversal = "univ";

// Counts up from zero: a size of 3 gives 0, 1, 2, and a size of 0 gives an empty list.
RegionIndices every_index(std::size_t vocab_size) {
  RegionIndices indices(vocab_size);
  std::iota(indices.begin(), indices.end(), std::int64_t{0});
  return indices;
}

RegionSwitch universal(std::size_t vocab_size) {
  return {std::string(kUniversal), every_index(vocab_size), std::nullopt};
}

}  // namespace

namespace detail {

std::string region_fallback_warning(std::string_view requested, std::string_view resolved,
                                    std::size_t vocab_size,
                                    const std::vector<std::string>& available) {
  std::string listed = "[";
  for (std::size_t i = 0; i < available.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += "'" + available[i] + "'";
  }
  listed += "]";
  return "[OCR-V17] Region '" + std::string(requested) + "' (resolved: '" + std::string(resolved) +
         "') not available in this model. Falling back to 'univ' (all " +
         std::to_string(vocab_size) + " chars). Available: " + listed;
}

}  // namespace detail

RegionSwitch switch_region(std::string_view requested, const NationalMappings& mappings,
                           std::size_t vocab_size, const RegionWarningSink& warn) {
  std::string code = resolve_region(requested);
  // Tested before the map, so a "univ" entry in mappings could not narrow the full vocabulary.
  if (code == kUniversal) {
    RegionSwitch chosen = universal(vocab_size);
    chosen.verbose_message = "Region set to: univ (all " + std::to_string(vocab_size) + " chars)";
    return chosen;
  }
  if (const auto found = mappings.find(code); found != mappings.end()) {
    // Built before the return statement moves code away, since the text needs it.
    std::string message =
        "Region set to: " + code + " (" + std::to_string(found->second.size()) + " chars)";
    return {std::move(code), found->second, std::move(message)};
  }
  const std::string warning =
      detail::region_fallback_warning(requested, code, vocab_size, available_regions(mappings));
  // Calling an empty std::function would throw std::bad_function_call.
  if (warn) {
    warn(warning);
  } else {
    warn_to_stderr(warning);
  }
  return universal(vocab_size);
}

std::vector<std::string> available_regions(const NationalMappings& mappings) {
  std::vector<std::string> codes;
  codes.reserve(mappings.size() + 1);
  for (const auto& entry : mappings) codes.push_back(entry.first);
  // The map need not hold "univ", which needs no list of its own.
  codes.emplace_back(kUniversal);
  return codes;
}

void warn_to_stderr(const std::string& message) noexcept {
  try {
    std::cerr << message << '\n' << std::flush;
  } catch (...) {  // a closed or failing stream must not break region switching
  }
}

}  // namespace tavrin::regions
