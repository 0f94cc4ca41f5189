// Loading the plate models (then the make/model/colour back-end, mmc_management.hpp) into
// the server state, and handing each recognition the shared reader for its region.
//
//   if (!init_models(state().config->get())) { /* logged: "Failed to load models: ..." */ }
//   auto reader = get_ocr_for_region("kr");    // the "korea" reader over the loaded model
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/server_config.hpp"
#include "server/state/region_readers.hpp"

namespace tavrin::server {

// Where the cloud account comes from: only these variables, never a setting (the
// configuration view would show it).
inline constexpr const char* kMmcUserIdVariable = "TAVRIN_MMC_USER_ID";
inline constexpr const char* kMmcSignatureVariable = "TAVRIN_MMC_SIGNATURE";

// Loads the detector and the reader that the "models" section names (both versions must be
// exactly "v17"), sets the default region, reads the cloud account and builds the back-end
// (init_mmc). Logs its progress; on a failure logs "Failed to load models: <error>" and
// returns false, keeping what it stored before the failure (a new detector stays when the
// reader fails). Throws KeyError (TypeError) before loading anything when the "models"
// section or one of detector_version, ocr_version, detector_model, ocr_model and region is
// missing (not a mapping). Blocking; callable from any thread; reloads are serialised by the
// callers through state().model_reload_lock.
bool init_models(const ServerConfig& config);

// The reader for a recognition: the shared reader for no or an empty region, else the reader
// of the same model for the region's code (see ServerReader::for_region), which is also how
// a route changes the default region (store the result in state().ocr). Returns nothing
// without a loaded reader and no region; throws RuntimeError "OCR model not loaded." when a
// region is asked for without one, and what the region's resolution throws. Thread-safe.
[[nodiscard]] std::shared_ptr<const ServerReader> get_ocr_for_region(
    const std::optional<std::string>& region = std::nullopt);

}  // namespace tavrin::server
