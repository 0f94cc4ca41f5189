// The plate reader factory by model generation. Only "v17" readers exist; the older
// generations v14, v15 and v16 are refused before anything is loaded.
//
//   auto reader = tavrin::tv_anpr_ocr("fp32", "eu", "v17");
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "recognition/reader_v17.hpp"

namespace tavrin {

// The message for the removed generations v14, v15 and v16.
inline constexpr const char* kRemovedGenerationsMessage =
    "The v14, v15 and v16 OCR models have been removed. Use the v17 models (version 'v17').";

// Builds a reader of generation `version` ("v17" or "17" in any case; none or empty mean
// "v17") through tv_anpr_ocr_v17. Throws ValueError kRemovedGenerationsMessage for v14,
// v15 or v16 and "Invalid version: <version>. Use 'v17'" for anything else, before any
// download; otherwise what tv_anpr_ocr_v17 throws.
[[nodiscard]] std::unique_ptr<tv_anpr_ocr_v17_base> tv_anpr_ocr(
    const std::optional<std::string>& model, const std::optional<std::string>& region,
    const std::optional<std::string>& version = std::string("v17"),
    const std::optional<std::string>& backend = std::string("auto"));

namespace reader::detail {

// The generation check of tv_anpr_ocr on its own: returns normally for a v17 generation.
void check_generation(const std::optional<std::string>& version);

}  // namespace reader::detail
}  // namespace tavrin
