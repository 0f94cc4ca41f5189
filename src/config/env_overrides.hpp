// The ANPR_* environment variables that override single settings, applied by load_config
// as the last layer over the defaults and the settings file.
#pragma once

#include <nlohmann/json.hpp>

namespace tavrin::server_config::detail {

// Applies, in a fixed order, every ANPR_* variable that is set (even to the empty text):
// ANPR_HOST, ANPR_PORT, ANPR_THREADS, ANPR_DETECTOR_VERSION, ANPR_DETECTOR,
// ANPR_OCR_VERSION, ANPR_OCR, ANPR_REGION, ANPR_BACKEND, ANPR_CONFIDENCE,
// ANPR_MMC_ENABLED, ANPR_MMC_BACKEND, ANPR_MMC_SECRET.
// Integers and floating-point numbers allow an optional sign and surrounding white space;
// a boolean is true for "1", "true" or "yes" in any letter case and false otherwise.
// Throws ValueError for a number that does not convert and TypeError when the target
// section is not a mapping; the variables before it have been applied by then.
void apply_env_overrides(nlohmann::ordered_json& config);

}  // namespace tavrin::server_config::detail
