// Building, replacing and releasing the make/model/colour back-end held in state().mmc: the
// local recogniser, the cloud client, or none.
//
//   init_mmc(state().config->get());   // after the models, or from the back-end switch
//   release_mmc();                      // shut-down: closes the back-end
#pragma once

#include "config/server_config.hpp"
#include "server/state/recognition_providers.hpp"

namespace tavrin::server {

// Closes and drops the back-end in place, then builds the one the "mmc" section asks for
// ("local", or the cloud client for any other name) unless it is disabled, and records the
// name in state().mmc_backend. Clears the quota flag (a new back-end is asked afresh). Never
// throws: a back-end that cannot be built, or a malformed section, is logged and leaves none. Calls
// (and release_mmc) are serialised, so a displaced back-end is always closed. Blocking: a local
// start may download files and wait for its model server.
void init_mmc(const ServerConfig& config) noexcept;

// Drops the back-end and closes it; an error of its close is ignored. Never throws.
void release_mmc() noexcept;

namespace detail {

// The local recogniser's settings from the "mmc" "local" section (absent or empty: all
// defaults). Throws TypeError for a value of the wrong kind.
[[nodiscard]] LocalMMCSettings local_mmc_settings(const nlohmann::ordered_json& local);

}  // namespace detail
}  // namespace tavrin::server
