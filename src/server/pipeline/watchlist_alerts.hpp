// Watchlist alerts of a server recognition: each match of a plate against the watchlist
// is stored as an alert, logged and sent to the live-event clients (`_fire_watchlist_alert`).
//
//   auto hits = store_watchlist_alerts(transaction, plates, confidences, detection_id);
//   transaction.commit();
//   announce_watchlist_alerts(hits, detection_id);
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/pipeline/pipeline_records.hpp"
#include "store/anpr_database.hpp"

namespace tavrin::server {

// Sends the AlertEvent of `hit` to every live-event client registered now; a client that
// refuses it is skipped. It goes nowhere else (not into the log ring, not to the console).
// Never throws. Thread-safe.
void fire_watchlist_alert(const WatchlistHit& hit,
                          std::optional<std::int64_t> detection_id) noexcept;

// For each match the store finds for `plates`, in the store's order: stores an alert in
// `transaction` (with the detection id, 0 without one, and the confidence of the first plate
// of that text, the first plate's when none has it). Returns the hits, to be announced once
// the transaction has committed. Store errors propagate. `confidences` holds one value per
// plate.
[[nodiscard]] std::vector<WatchlistHit> store_watchlist_alerts(
    StoreTransaction& transaction, const std::vector<std::string>& plates,
    const std::vector<nlohmann::ordered_json>& confidences,
    std::optional<std::int64_t> detection_id);

// Logs "WATCHLIST ALERT: '<plate>' matches '<entry>' [<label>]" (warning) and fires the
// event of each hit, in order.
void announce_watchlist_alerts(const std::vector<WatchlistHit>& hits,
                               std::optional<std::int64_t> detection_id);

}  // namespace tavrin::server
