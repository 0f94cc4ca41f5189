// Region switching for the plate reader: which region is in force and which vocabulary indices
// decoding may choose. The reader owns the state; these functions compute it.
//
//   auto next = tavrin::regions::switch_region("Germany", mappings, vocab.size(), warn);
//   region_ = next.region; allowed_indices_ = next.allowed_indices;
//   if (verbose_ >= 1 && next.verbose_message) print_ocr_v17(*next.verbose_message);
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/national_mappings.hpp"

namespace tavrin::regions {

// Receives the warning text when a requested region falls back to "univ". The Python binding
// turns it into a UserWarning; C++ callers can pass warn_to_stderr.
using RegionWarningSink = std::function<void(const std::string& message)>;

// What the reader takes on after a switch.
struct RegionSwitch {
  std::string region;             // the internal region code now in force
  RegionIndices allowed_indices;  // 0 .. vocab_size - 1 for "univ", else the code's list
  // "Region set to: ..." for the reader's verbose printer; empty after a fallback.
  std::optional<std::string> verbose_message;
};

// Resolves `requested` and selects its character list: "univ" selects the whole vocabulary, a
// code of `mappings` selects its list, and anything else falls back to "univ" after sending
// the fallback warning to `warn` (to standard error when `warn` is empty). The call goes on
// after the warning. Throws only what `warn` throws, before anything is returned, so the
// caller's state stays as it was. Thread-safe when `warn` is.
[[nodiscard]] RegionSwitch switch_region(std::string_view requested,
                                         const NationalMappings& mappings, std::size_t vocab_size,
                                         const RegionWarningSink& warn);

// The codes a model supports: the keys of `mappings` in code-point order, then "univ".
[[nodiscard]] std::vector<std::string> available_regions(const NationalMappings& mappings);

// Writes the warning text and a newline to standard error. Never throws.
void warn_to_stderr(const std::string& message) noexcept;

namespace detail {

// The text of the fallback warning.
[[nodiscard]] std::string region_fallback_warning(std::string_view requested,
                                                  std::string_view resolved, std::size_t vocab_size,
                                                  const std::vector<std::string>& available);

}  // namespace detail
}  // namespace tavrin::regions
