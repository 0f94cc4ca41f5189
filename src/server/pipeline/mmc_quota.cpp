/*
 * Decides before a recognition whether a make/model/colour back-end takes part, and afterwards
 * learns from its answer. The figures in a result go into the shared state and may log a warning,
 * but they do not close the gate, even at 100 %. Only a refusal text from the cloud client sets
 * the exhausted flag, which mmc_gate then reads for later requests.
 */
#include "server/pipeline/mmc_quota.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "mmc/cloud_client.hpp"
#include "server/state/add_log.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kWarningPercent = 90;
constexpr double kCriticalPercent = 95;

// A quota figure as a whole number: integers that fit, and reals with no fraction.
std::optional<std::int64_t> whole_number(const Json& figures, const char* key) {
  const auto found = figures.find(key);
  if (found == figures.end()) return std::nullopt;
  // Tested before is_number_integer(), which is true for unsigned values too and would let one
  // above the signed range wrap to a negative number.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (!found->is_number_float()) return std::nullopt;
  const double value = found->get<double>();
  // 2^63 is the first real past the range; every smaller whole real converts exactly.
  if (!std::isfinite(value) || std::trunc(value) != value || std::abs(value) >= 0x1p63) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

// Lowers ASCII letters by hand, so the result does not depend on the locale.
bool mentions_quota(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("quota") != std::string::npos || lower.find("limit") != std::string::npos;
}

}  // namespace

MmcGate mmc_gate(bool use_mmc) {
  if (!use_mmc) return {};
  if (state().mmc_quota_exhausted) return {nullptr, kQuotaGateText};
  // The gate shares ownership, so the back-end stays alive for as long as the caller keeps the
  // gate.
  auto backend = state().mmc.load();
  if (!backend) return {nullptr, kNoBackendGateText};
  return {std::move(backend), ""};
}

std::string record_quota_figures(const Json& figures) {
  const auto calls = whole_number(figures, "mmc_calls_today");
  const auto limit = whole_number(figures, "mmc_daily_limit");
  // Both figures must be readable before either is stored, so a half-filled answer leaves the
  // state as it was.
  if (!calls || !limit) return "";
  state().mmc_calls_today = *calls;
  state().mmc_daily_limit = *limit;
  std::int64_t remaining = 0;
  // The subtraction overflows only for extreme figures: a very negative call count means the most
  // possible remaining, a very negative limit means none.
  if (__builtin_sub_overflow(*limit, *calls, &remaining)) {
    remaining = *calls < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  // Calls past the limit, such as 510 of 500, show 0 remaining.
  remaining = std::max<std::int64_t>(remaining, 0);
  // A limit of zero or less has no percentage, so it logs nothing, but the suffix is still
  // returned. 450 of 500 is 90 % and logs a warning with 50 remaining; 475 of 500 is 95 % and
  // critical.
  if (*limit > 0) {
    const double percent = static_cast<double>(*calls) / static_cast<double>(*limit) * 100;
    const char* kind = percent >= kCriticalPercent  ? "critical"
                       : percent >= kWarningPercent ? "warning"
                                                    : nullptr;
    if (kind != nullptr) {
      add_log(fmt::format("MMC quota {}: {}/{} ({:.0f}%) -- {} remaining", kind, *calls, *limit,
                          percent, remaining),
              "warning");
    }
  }
  return fmt::format(" [MMC: {}/{}]", *calls, *limit);
}

void note_quota_exhaustion(const ANPRResult& result, const MMCBackend* backend) {
  // Only the cloud service has a daily quota; a local model's "limit" is about something else.
  if (dynamic_cast<const tv_anpr_mmc*>(backend) == nullptr) return;
  if (!result.mmc_error || !mentions_quota(*result.mmc_error)) return;
  // set() tells whether this call raised the flag, so requests failing at the same time do not
  // each log it.
  if (state().mmc_quota_exhausted.set()) {
    add_log("MMC quota exhausted: " + *result.mmc_error +
                ". /api/anpr/mmc calls will return errors until quota resets.",
            "warning");
  }
}

}  // namespace tavrin::server
