/*
 * Two read-only handlers over the detection store. Each takes the store handle once and uses it to
 * the end, so the null check holds for all its queries. The chart's period limits only the hourly
 * list; the top plates and the success rate are asked for without it.
 */
#include "server/routes/stats_routes.hpp"

#include <algorithm>

#include "core/float_text.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

http::Response stats(http::Request&) {
  const auto db = state().db.load();
  if (!db) return http::Response::json({{"error", "Database not initialized"}});
  // The totals become a JSON object, to which the two process-wide figures are added.
  Json summary = db->get_statistics();
  summary["uptime"] = state().uptime();
  summary["requests_served"] = state().request_count.load();
  return http::Response::json(std::move(summary));
}

http::Response stats_chart(http::Request& request) {
  const auto db = state().db.load();
  if (!db) {
    // Same members as the full answer, so a reader of the chart needs no separate case.
    return http::Response::json(
        {{"hourly", Json::array()}, {"top_plates", Json::array()}, {"success_rate", 0}});
  }
  const auto period = request.params["period"].get<std::int64_t>();
  // About 114 years either way: a longer window would overflow the clock's arithmetic and
  // already reaches past every stored time stamp (or starts after all of them).
  constexpr std::int64_t kLongestWindow = 1'000'000;
  // Clamped as an integer before the conversion: 5000000 becomes 1000000.0, and 24 stays 24.0.
  const auto hours = static_cast<double>(std::clamp(period, -kLongestWindow, kLongestWindow));
  Json hourly = db->get_hourly_stats(hours);
  Json top_plates = db->get_top_plates(5);
  const DetectionStatistics totals = db->get_statistics();
  // The test avoids dividing by zero when nothing is stored. The casts keep the fraction: 7
  // successes out of 9 give 77.77..., rounded to 77.8.
  const Json success_rate =
      totals.total_detections > 0
          ? Json(round_to(static_cast<double>(totals.successful_detections) /
                              static_cast<double>(totals.total_detections) * 100,
                          1))
          : Json(0);
  return http::Response::json({{"hourly", std::move(hourly)},
                               {"top_plates", std::move(top_plates)},
                               {"success_rate", success_rate}});
}

}  // namespace

void add_stats_routes(http::Router& router) {
  router.add(http::Route("GET", "/api/stats", "stats", stats).in_group("Stats"));
  router.add(http::Route("GET", "/api/stats/chart", "stats_chart", stats_chart)
                 .in_group("Stats")
                 .with_params({http::query_param("period", http::ParamType::kInteger, 24)}));
}

}  // namespace tavrin::server
