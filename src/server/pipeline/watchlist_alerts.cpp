#include "server/pipeline/watchlist_alerts.hpp"

#include <algorithm>
#include <iterator>

#include "server/state/add_log.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

// The reading confidence of the first plate read as `text` (the first plate's otherwise).
nlohmann::ordered_json confidence_of(const std::string& text,
                                     const std::vector<std::string>& plates,
                                     const std::vector<nlohmann::ordered_json>& confidences) {
  const auto found = std::find(plates.begin(), plates.end(), text);
  const auto index = found == plates.end() ? 0 : std::distance(plates.begin(), found);
  if (static_cast<std::size_t>(index) >= confidences.size()) return 0;
  return confidences[static_cast<std::size_t>(index)];
}

// The alert row keeps a real number; anything else a back-end put there counts as 0.
double stored_confidence(const nlohmann::ordered_json& confidence) {
  return confidence.is_number() ? confidence.get<double>() : 0.0;
}

}  // namespace

void fire_watchlist_alert(const WatchlistHit& hit,
                          std::optional<std::int64_t> detection_id) noexcept {
  try {
    sse_subscribers().publish(nlohmann::ordered_json(make_alert_event(hit, detection_id)));
  } catch (...) {  // no memory for the event: the alert row and the log line still stand
  }
}

std::vector<WatchlistHit> store_watchlist_alerts(
    StoreTransaction& transaction, const std::vector<std::string>& plates,
    const std::vector<nlohmann::ordered_json>& confidences,
    std::optional<std::int64_t> detection_id) {
  std::vector<WatchlistHit> hits;
  for (const WatchlistMatch& match : transaction.check_watchlist(plates)) {
    WatchlistHit hit;
    hit.plate = match.detected_plate;
    hit.watchlist_plate = match.watchlist_plate;
    hit.label = match.label;
    hit.confidence = confidence_of(match.detected_plate, plates, confidences);
    hit.alert_id = transaction.add_alert(hit.plate, hit.label, detection_id.value_or(0),
                                         stored_confidence(hit.confidence));
    hits.push_back(std::move(hit));
  }
  return hits;
}

void announce_watchlist_alerts(const std::vector<WatchlistHit>& hits,
                               std::optional<std::int64_t> detection_id) {
  for (const WatchlistHit& hit : hits) {
    add_log("WATCHLIST ALERT: '" + hit.plate + "' matches '" + hit.watchlist_plate + "' [" +
                hit.label + "]",
            "warning");
    fire_watchlist_alert(hit, detection_id);
  }
}

}  // namespace tavrin::server
