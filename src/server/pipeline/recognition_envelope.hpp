// The answer of one recognised image (`_build_response`, `_error_response`): the
// ANPRResponse made from the pipeline's result, one DetectionResult per plate, or the
// failed envelope of a recognition that went wrong. The single-image routes write it
// without nulls; each batch item carries it whole.
//
//   ANPRResponse envelope = build_response(process_image(bytes, client));
//   ANPRResponse failed = error_response("Failed to load image");
#pragma once

#include <string>

#include "server/pipeline/models_schema.hpp"
#include "server/pipeline/pipeline_records.hpp"

namespace tavrin::server {

// success true, the result's detection id, the local time now, the plates in order (their
// text, confidence, box and detection score as given, the fourteen make/model/colour fields
// where the plate has them), the three timings rounded to 3 decimals and the
// make/model/colour figures the result holds. Throws TypeError for a make/model/colour
// value of the wrong kind (a number where text belongs, or the reverse).
[[nodiscard]] ANPRResponse build_response(const PipelineResult& result);

// success false, the local time now, no plates, zero timings and `error`. Does not throw
// beyond memory.
[[nodiscard]] ANPRResponse error_response(const std::string& error);

}  // namespace tavrin::server
