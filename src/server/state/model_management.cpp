/*
 * Loads the plate models into the server state and hands out the loaded reader by region. A load
 * has two stages: the section's main keys are looked up first, where an error reaches the caller,
 * then the version check, the factories and the stores run inside a try, where an error becomes a
 * log line and false. Objects are stored as soon as they are built, and later recognitions pick up
 * the stored reader through the region lookup.
 */
#include "server/state/model_management.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "core/errors.hpp"
#include "server/state/active_region.hpp"
#include "server/state/add_log.hpp"
#include "server/state/config_values.hpp"
#include "server/state/mmc_management.hpp"
#include "server/state/recognition_providers.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// A key that must be there, as a lookup error in Python's words.
const Json& required(const Json& section, const char* key) {
  // find() on a JSON value that is not an object gives end(), so such a section also ends in
  // KeyError. The reference returned points into the section and lives only as long as it.
  const auto found = section.find(key);
  if (found == section.end()) throw KeyError(std::string("'") + key + "'");
  return *found;
}

const Json& models_section(const ServerConfig& config) {
  const Json& models = required(config, "models");
  // Without this check a scalar "models" would be reported as missing its first key instead of
  // having the wrong kind.
  if (!models.is_object()) throw TypeError("The 'models' section is not a mapping");
  return models;
}

std::optional<std::string> backend_argument(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value_text(value);
}

double number_setting(const Json& value, const char* key) {
  if (!value.is_number()) throw TypeError(std::string("'") + key + "' must be a number");
  return value.get<double>();
}

std::string environment_text(const char* name) {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool init_models(const ServerConfig& config) {
  const Json& models = models_section(config);
  const std::string detector_version = value_text(required(models, "detector_version"));
  const std::string ocr_version = value_text(required(models, "ocr_version"));
  const Json& detector_model = required(models, "detector_model");
  const Json& ocr_model = required(models, "ocr_model");
  const Json& region = required(models, "region");
  // This default serves the log lines only; the load looks the key up again and fails when it is
  // absent.
  const std::string shown_backend = value_text(models.value("backend", Json("cpu")));

  add_log("Loading detector " + detector_version + " (" + value_text(detector_model) +
          ", backend=" + shown_backend + ")...");
  add_log("Loading OCR " + ocr_version + " (" + value_text(ocr_model) +
          ", region=" + value_text(region) + ", backend=" + shown_backend + ")...");
  try {
    // Compares the JSON values themselves, before any factory runs, so a refused version leaves
    // the models already in the state untouched.
    if (models.at("detector_version") != "v17" || models.at("ocr_version") != "v17") {
      throw ValueError("Removed in tavrin-anpr 4.0: " + detector_version + "/" + ocr_version +
                       " models. Set detector_version and ocr_version to v17.");
    }
    // One copy serves the whole load, so providers replaced meanwhile cannot mix with these.
    const RecognitionProviders providers = recognition_providers().get();
    if (!providers.detector || !providers.reader) {
      throw RuntimeError("The plate recognition library is not available");
    }
    const auto backend = backend_argument(required(models, "backend"));
    const double confidence = number_setting(required(models, "confidence"), "confidence");
    // The overlap threshold is fixed at 0.5; only the confidence comes from the configuration.
    state().detector.store(
        providers.detector(value_text(detector_model), backend, confidence, 0.5));
    state().ocr.store(
        ServerReader::over(providers.reader(value_text(ocr_model), value_text(region), backend)));
    state().default_region.set(value_text(region));
    add_log("Models loaded successfully!", "success");
    // The account must be in the state before init_mmc runs, which is handed only the
    // configuration. An unset variable is stored as empty text, and query_mmc_usage then sends no
    // request.
    state().mmc_user_id.set(environment_text(kMmcUserIdVariable));
    state().mmc_signature.set(environment_text(kMmcSignatureVariable));
    // init_mmc does not throw, so a back-end that cannot be built still leaves this load
    // successful.
    init_mmc(config);
    return true;
  } catch (const std::exception& error) {
    add_log(std::string("Failed to load models: ") + error.what(), "error");
    return false;
  }
}

std::shared_ptr<const ServerReader> get_ocr_for_region(const std::optional<std::string>& region) {
  // The shared pointer keeps this reader alive even if a reload replaces it during the call.
  auto reader = state().ocr.load();
  if (!region || region->empty()) return reader;
  if (!reader) throw RuntimeError("OCR model not loaded.");
  auto for_region = reader->for_region(*region);
  note_active_reader(reader, for_region);
  return for_region;
}

}  // namespace tavrin::server
