/*
 * Replaces the server's MMC back-end as the configuration asks: the old one is taken out and
 * closed, then a local or a cloud one is built and stored in state().mmc. One mutex covers the
 * whole sequence, so two calls cannot interleave. Settings of the wrong type throw inside, and the
 * throw becomes a log line at the build step or in init_mmc. After such a failure the server runs
 * without a back-end.
 */
#include "server/state/mmc_management.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/errors.hpp"
#include "mmc/cloud_client.hpp"
#include "mmc/cloud_endpoint.hpp"
#include "recognition/name_folding.hpp"
#include "server/state/add_log.hpp"
#include "server/state/config_values.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kLocalUnavailable = "local MMC module unavailable (run: tv-anpr mmc-setup)";

// Serialises building and releasing back-ends, so that none is displaced without a close.
std::mutex& mmc_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Drops the back-end first, so that no new recognition takes it, then closes it (a local
// recogniser stops its model server; recognitions still holding it see their enrich fail).
void release_mmc_locked() noexcept {
  const std::shared_ptr<MMCBackend> previous = state().mmc.exchange(nullptr);
  if (!previous) return;
  try {
    previous->close();
  } catch (...) {  // a failed close changes nothing for the server
  }
}

std::optional<std::string> optional_text(const Json& local, const char* key) {
  const auto found = local.find(key);
  // A missing key, null and empty text all count as not given; another set value that is not text,
  // such as 5, throws.
  if (found == local.end() || !is_set(*found)) return std::nullopt;
  if (!found->is_string()) throw TypeError(std::string("mmc.local.") + key + " must be text");
  return found->get<std::string>();
}

template <typename Number>
Number number(const Json& local, const char* key, Number fallback) {
  const auto found = local.find(key);
  if (found == local.end()) return fallback;
  // An integral Number refuses 4.0, while a floating one also takes the integer 4. Only a missing
  // key gives the fallback: an explicit null throws, unlike in optional_text.
  const bool fits = std::is_integral_v<Number> ? found->is_number_integer() : found->is_number();
  if (!fits || found->is_boolean()) {
    throw TypeError(std::string("mmc.local.") + key + " must be a number");
  }
  return found->get<Number>();
}

bool truth(const Json& local, const char* key, bool fallback) {
  const auto found = local.find(key);
  // Accepts any type by the rules of is_set, so 0 and "" turn the setting off, and so does an
  // explicit null.
  return found == local.end() ? fallback : is_set(*found);
}

void build_local(const Json& section) {
  try {
    const auto factory = recognition_providers().get().local_mmc;
    // Thrown into the handler below, so a missing factory is logged like any other failed start.
    if (!factory) throw RuntimeError(kLocalUnavailable);
    // Settings are read before the loading message and the factory call, so a malformed one fails
    // before any model is loaded.
    const LocalMMCSettings settings = detail::local_mmc_settings(section.value("local", Json()));
    add_log("Loading local MMC model (Qwen3-VL)... this may take a moment");
    state().mmc.store(factory(settings));
    add_log("MMC local (on-device VLM) enrichment enabled", "success");
  } catch (const std::exception& error) {
    state().mmc.store(nullptr);
    add_log(std::string("Local MMC init failed: ") + error.what(), "error");
  }
}

void build_cloud(const Json& section) {
  try {
    const Json secret = section.value("api_secret", Json(""));
    // Null passes this test like a missing key; a number or a list throws and ends in the warning
    // below.
    if (!secret.is_null() && !secret.is_string()) throw TypeError("mmc.api_secret must be text");
    auto client = create_mmc_trusted(state().mmc_user_id.get(), state().mmc_signature.get(),
                                     secret.is_string() ? secret.get<std::string>() : "");
    // Must come before the move on the next line, after which client is empty. A client without a
    // URL leaves the usage address as it was.
    if (!client->url().empty()) state().mmc_usage_url.set(mmc::usage_address(client->url()));
    state().mmc.store(std::move(client));
    add_log("MMC cloud enrichment enabled", "success");
  } catch (const std::exception& error) {
    state().mmc.store(nullptr);
    add_log(std::string("MMC client init failed: ") + error.what(), "warning");
  }
}

// The back-end name: "cloud" when absent or empty, else the text lower-cased (not trimmed).
std::string backend_name(const Json& section) {
  const Json backend = section.value("backend", Json());
  if (!is_set(backend)) return "cloud";
  if (!backend.is_string()) throw TypeError("mmc.backend must be text");
  // "Local" selects the local back-end, but " local" keeps its space and so goes to the cloud
  // branch.
  return regions::full_lower_case(backend.get<std::string>());
}

void init_mmc_locked(const ServerConfig& config) {
  // Released before the section is examined, so a disabled or malformed section also leaves the
  // server without the old back-end.
  release_mmc_locked();
  // The flag holds the refusal of the back-end just released; the next one starts afresh.
  state().mmc_quota_exhausted.clear();
  const Json section = config.value("mmc", Json::object());
  if (!section.is_object()) throw TypeError("The 'mmc' section is not a mapping");
  // A missing "enabled" counts as true, while an explicit null, 0 or false disables the back-end.
  if (!is_set(section.value("enabled", Json(true)))) {
    add_log("MMC disabled by config");
    return;
  }
  const std::string backend = backend_name(section);
  // Recorded before the build, so the name shows the back-end asked for even when building it
  // fails.
  state().mmc_backend.set(backend);
  if (backend == "local") {
    build_local(section);
  } else {
    build_cloud(section);
  }
}

}  // namespace

namespace detail {

LocalMMCSettings local_mmc_settings(const Json& local) {
  // Anything unset gives the defaults, even of the wrong type: an empty list passes here, while a
  // list with items throws below.
  if (!is_set(local)) return {};
  if (!local.is_object()) throw TypeError("mmc.local is not a mapping");
  LocalMMCSettings settings;
  settings.model_path = optional_text(local, "model_path");
  settings.mmproj_path = optional_text(local, "mmproj_path");
  settings.server_url = optional_text(local, "server_url");
  // Each field's own initial value is passed as the fallback, so the defaults are defined only in
  // LocalMMCSettings.
  settings.n_gpu_layers = number(local, "n_gpu_layers", settings.n_gpu_layers);
  settings.ctx = number(local, "ctx", settings.ctx);
  settings.mmc_expand = number(local, "mmc_expand", settings.mmc_expand);
  settings.target_long = number(local, "target_long", settings.target_long);
  settings.hf_endpoint = optional_text(local, "hf_endpoint");
  settings.allow_download = truth(local, "allow_download", settings.allow_download);
  return settings;
}

}  // namespace detail

void init_mmc(const ServerConfig& config) noexcept {
  try {
    // Held through the whole build, including a slow local model load, so a release_mmc called
    // meanwhile waits and then closes the new back-end.
    const std::lock_guard lock(mmc_mutex());
    init_mmc_locked(config);
  } catch (const std::exception& error) {  // a malformed section costs the back-end only
    add_log(std::string("MMC init failed: ") + error.what(), "error");
  }
}

void release_mmc() noexcept {
  try {
    const std::lock_guard lock(mmc_mutex());
    release_mmc_locked();
  } catch (...) {  // the mutex failed: nothing was released
  }
}

}  // namespace tavrin::server
