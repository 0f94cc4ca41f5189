/*
 * Checks the requested generation and then hands the model, region and back-end on to the v17
 * builder. The check throws for names it does not accept, so the builder runs only after it has
 * returned.
 */
#include "recognition/reader_factory.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/errors.hpp"

namespace tavrin {
namespace reader::detail {

void check_generation(const std::optional<std::string>& version) {
  if (!version || version->empty()) return;
  // Works on a lower-cased copy so that the error at the end can quote the caller's own spelling.
  std::string generation = *version;
  // The accepted names are ASCII, so ASCII case folding decides like full case folding.
  std::transform(generation.begin(), generation.end(), generation.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (generation == "v17" || generation == "17") return;
  constexpr std::array<std::string_view, 6> kRemoved = {"v14", "14", "v15", "15", "v16", "16"};
  // Known older names get their own message: "V15" folds to "v15" and is found here, while "v18"
  // falls through to the invalid-version error.
  if (std::find(kRemoved.begin(), kRemoved.end(), generation) != kRemoved.end()) {
    throw ValueError(kRemovedGenerationsMessage);
  }
  throw ValueError("Invalid version: " + *version + ". Use 'v17'");
}

}  // namespace reader::detail

std::unique_ptr<tv_anpr_ocr_v17_base> tv_anpr_ocr(const std::optional<std::string>& model,
                                                  const std::optional<std::string>& region,
                                                  const std::optional<std::string>& version,
                                                  const std::optional<std::string>& backend) {
  reader::detail::check_generation(version);
  return tv_anpr_ocr_v17(model, region, backend);
}

}  // namespace tavrin
