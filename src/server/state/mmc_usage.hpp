// The cloud account's usage of the day, asked of the cloud service for the make/model/colour
// status route: the figures go into state().mmc_calls_today and state().mmc_daily_limit.
//
//   nlohmann::ordered_json usage = query_mmc_usage();   // {} when not configured or failed
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>

namespace tavrin::server {

// How long the usage query may take to connect, and to wait for each piece of the answer.
inline constexpr std::chrono::seconds kUsageTimeout{3};

// Sends the usage query to state().mmc_usage_url with the account in state() and returns
// {"mmc_daily_limit", "mmc_calls_today", "mmc_remaining"} (absent figures count as 0), after
// storing the first two in the state; a "mmc_remaining" above 0 clears the quota flag. Returns {}
// without a request when the address or the account is missing, and {} after a failure, which it
// logs (error statuses 403 and 401 at level "error", every other failure at "warning") leaving the
// figures unchanged. The query carries the account's signature: it is never logged. Never throws;
// blocks up to the time-out.
[[nodiscard]] nlohmann::ordered_json query_mmc_usage() noexcept;

}  // namespace tavrin::server
