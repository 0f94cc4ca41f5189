// The make/model/colour side of a server recognition: the gate that decides whether the
// back-end takes part, the cloud quota figures that a result carries (kept in the state,
// logged near the limit) and the quota flag that the cloud service's own refusal sets.
//
//   const MmcGate gate = mmc_gate(use_mmc);                 // back-end or the reason why not
//   const std::string suffix = record_quota_figures(result.mmc_figures);  // " [MMC: 450/500]"
//   note_quota_exhaustion(result, gate.backend.get());
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "recognition/pipeline_interfaces.hpp"
#include "recognition/pipeline_results.hpp"

namespace tavrin::server {

inline constexpr const char* kQuotaGateText =
    "MMC daily quota exhausted. Results returned without MMC. Quota resets daily.";
inline constexpr const char* kNoBackendGateText =
    "MMC client not initialized (credentials issue). Results returned without MMC.";

struct MmcGate {
  std::shared_ptr<MMCBackend> backend;  // the back-end that takes part, or none
  std::string error;                    // why it does not although asked: a gate text
};

// Without `use_mmc` no back-end and no text; with it the loaded back-end, unless the quota
// flag is set (kQuotaGateText, tested first) or none is loaded (kNoBackendGateText).
// Thread-safe.
[[nodiscard]] MmcGate mmc_gate(bool use_mmc);

// When `figures` holds both "mmc_calls_today" and "mmc_daily_limit" as whole numbers (an
// integer-valued real counts; any other value counts as absent), stores them in the state,
// logs "MMC quota critical: ..." from 95 % of the limit or "MMC quota warning: ..." from
// 90 % (warnings), and returns " [MMC: <calls>/<limit>]"; otherwise returns "". Never
// throws for the values. Thread-safe.
[[nodiscard]] std::string record_quota_figures(const nlohmann::ordered_json& figures);

// Sets the quota flag when the cloud client took part (`backend`) and its error text
// ("mmc_error") mentions "quota" or "limit" in any letter case, and logs "MMC quota
// exhausted: <text>. ..." (warning) when that sets it. A gate text or a local back-end's
// error sets nothing. Thread-safe.
void note_quota_exhaustion(const ANPRResult& result, const MMCBackend* backend);

}  // namespace tavrin::server
