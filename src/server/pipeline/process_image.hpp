// The recognition pipeline behind every recognition route and agent tool: decode the
// picture, recognise it with the loaded models (and the make/model/colour back-end when
// asked), store the detection, write its images, count it, log it, raise watchlist alerts
// and store its make/model/colour data, in that order.
//
//   PipelineResult result = process_image(body, "10.0.0.7", "kr", /*use_mmc=*/true);
//   nlohmann::ordered_json json = result;   // "detection_id", "results", ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/pipeline/pipeline_records.hpp"

namespace tavrin::server {

inline constexpr const char* kModelsNotLoaded = "Models not loaded.";

// Recognises one encoded picture (any format the image decoder reads). `client_ip` only
// appears in the log line; `region` (a region name, alias or code; none or empty keeps the
// default region) picks the reader; `use_mmc` asks for make/model/colour.
//
// Throws ServiceUnavailable (503) "Models not loaded." when the detector or the reader is not
// loaded, ValueError "Failed to load image..." for bytes that are no picture or a picture
// over MAX_IMAGE_PIXELS (nothing stored or counted in either case), what the region's
// resolution and the recognition throw, and the store's errors (what was stored, written,
// counted or logged before stays). Blocking; runs on several threads at once.
[[nodiscard]] PipelineResult process_image(std::string_view image_bytes,
                                           const std::string& client_ip = "unknown",
                                           const std::optional<std::string>& region = std::nullopt,
                                           bool use_mmc = false);

}  // namespace tavrin::server
