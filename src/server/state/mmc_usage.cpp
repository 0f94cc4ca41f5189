/*
 * Fetches the cloud account's figures for the day and turns the answer into shared state and a
 * small JSON object. The address and account are copied out of the state first, so an unconfigured
 * server returns before any request is built. The HTTP status is judged before the body is parsed,
 * and both stored figures are converted before either is written, so a malformed one leaves the
 * earlier pair in place.
 */
#include "server/state/mmc_usage.hpp"

#include <cstdint>
#include <exception>
#include <string>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/json_text.hpp"
#include "mmc/cloud_endpoint.hpp"
#include "server/state/add_log.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kStillAttempted = " -- MMC inference will still be attempted per-request";

// A figure of the answer: absent or null count as 0.
std::int64_t figure(const Json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end() || found->is_null()) return 0;
  // A quoted number such as "12" is refused rather than converted; the error ends in the caller's
  // handler as a logged failure.
  if (!found->is_number()) throw TypeError(std::string("'") + key + "' is not a number");
  // A fractional figure is cut toward zero: 12.9 counts as 12.
  return found->is_number_float() ? static_cast<std::int64_t>(found->get<double>())
                                  : found->get<std::int64_t>();
}

void log_status_failure(long status) {
  if (status == 403) {
    add_log("MMC credentials rejected (403).", "error");
  } else if (status == 401) {
    add_log("MMC authentication failed (401).", "error");
  } else {
    add_log("MMC usage query failed: HTTP " + std::to_string(status) + kStillAttempted, "warning");
  }
}

}  // namespace

nlohmann::ordered_json query_mmc_usage() noexcept {
  // The outer try also covers the copies out of the state and the logging done inside the inner
  // handler: an exception leaving this noexcept function would end the process.
  try {
    ServerState& shared = state();
    const std::string address = shared.mmc_usage_url.get();
    const std::string user_id = shared.mmc_user_id.get();
    const std::string signature = shared.mmc_signature.get();
    if (address.empty() || user_id.empty() || signature.empty()) return Json::object();
    try {
      http::ClientRequest request;
      request.url = mmc::usage_request_url(address, user_id, signature);
      request.schemes = http::Schemes::http_and_https;
      request.follow_redirects = true;
      request.connect_timeout = kUsageTimeout;
      request.stall_timeout = kUsageTimeout;
      const http::ClientResponse answer = http::perform(request);
      if (answer.status < 200 || answer.status > 299) {
        log_status_failure(answer.status);
        return Json::object();
      }
      const Json usage = parse_json_text(answer.body);
      if (!usage.is_object()) throw ValueError("The usage answer is not a JSON object");
      const std::int64_t calls = figure(usage, "mmc_calls_today");
      const std::int64_t limit = figure(usage, "mmc_daily_limit");
      shared.mmc_calls_today = calls;
      shared.mmc_daily_limit = limit;
      // The default applies only when the key is absent. An explicit null comes through as null,
      // which is why the returned object replaces it with 0 below.
      const Json remaining = usage.value("mmc_remaining", Json(0));
      // Calls left today: whatever refusal set the quota flag no longer holds.
      if (remaining.is_number() && remaining.get<double>() > 0) {
        // Nothing here sets the flag: an answer with 0 remaining leaves it as it was.
        shared.mmc_quota_exhausted.clear();
      }
      return Json{{"mmc_daily_limit", limit},
                  {"mmc_calls_today", calls},
                  {"mmc_remaining", remaining.is_null() ? Json(0) : remaining}};
    } catch (const std::exception& error) {  // its text never holds the query's address
      add_log(std::string("MMC usage query failed: ") + error.what() + kStillAttempted, "warning");
      return Json::object();
    }
  } catch (...) {  // no memory even for the log line
    return Json::object();
  }
}

}  // namespace tavrin::server
