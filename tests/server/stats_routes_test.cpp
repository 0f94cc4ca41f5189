// The statistics routes over a real store and real HTTP: the summary's added figures, the
// chart's success rate (1 decimal, or the integer 0), the period window and the answers
// without a store.
#include "records_app.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::testing {
namespace {

// Each test fills the store or leaves it empty, asks the routes over HTTP and compares the JSON
// answers. The helper adds one recognition per call, and a call without plates still adds one that
// counts as unsuccessful. Rates are worked out over all stored recognitions, while the period
// narrows only the hourly buckets.
class StatsRoutes : public RecordsApp {
 protected:
  void add_recognition(const std::vector<std::string>& plates) {
    Json confidences = Json::array();
    Json boxes = Json::array();
    for (std::size_t i = 0; i < plates.size(); ++i) {
      confidences.push_back(90.0);
      boxes.push_back({1, 2, 3, 4});
    }
    (void)db().add_detection(plates, confidences, boxes, 0.2, 0.1, 0.1);
  }
};

TEST_F(StatsRoutes, AnEmptyStoreAnswersZeroFiguresAndTheIntegerZeroRate) {
  // The count is set just before the request and comes back as 7, so asking for the summary does
  // not raise the figure it reports.
  server::state().request_count.store(7);
  const Json summary = json_of(get("/api/stats"));
  // The names are gathered into an array in the order they arrive, so their order is checked as
  // well as their presence.
  EXPECT_EQ(Json(std::vector<std::string>{"total_detections", "successful_detections",
                                          "failed_detections", "total_plates_found",
                                          "avg_processing_sec", "uptime", "requests_served"}),
            [&] {
              Json keys = Json::array();
              for (const auto& [key, value] : summary.items()) keys.push_back(key);
              return keys;
            }());
  EXPECT_EQ(summary["total_detections"], 0);
  EXPECT_EQ(summary["requests_served"], 7);
  EXPECT_TRUE(summary["uptime"].is_number());
  EXPECT_GE(summary["uptime"].get<double>(), 0);
  // The raw text is compared because parsed JSON treats 0 and 0.0 as equal and would hide a change
  // of number type.
  EXPECT_EQ(get("/api/stats/chart").body,
            "{\n  \"hourly\": [],\n  \"top_plates\": [],\n  \"success_rate\": 0\n}");
}

TEST_F(StatsRoutes, SuccessRateHasOneDecimalAndOnlyHourlyFollowsThePeriod) {
  add_recognition({"AB12"});
  add_recognition({"AB12", "CD34"});
  add_recognition({});
  Json chart = json_of(get("/api/stats/chart"));
  // Two of the three recognitions found a plate: 2 / 3 gives 66.7. The plates add up to 1 + 2 + 0
  // = 3.
  EXPECT_EQ(chart["success_rate"].dump(), "66.7");
  ASSERT_EQ(chart["hourly"].size(), 1u);
  EXPECT_EQ(chart["hourly"][0]["count"], 3);
  EXPECT_EQ(chart["hourly"][0]["plates"], 3);
  EXPECT_EQ(chart["top_plates"][0], Json({{"plate", "AB12"}, {"count", 2}}));

  add_bulk_detections(1);  // stamped early in 2026: outside the default 24 hours
  // Zero and negative periods give no buckets, down to the smallest 64-bit value; the largest
  // reaches back to the old row and gives two. The rate stays at 3 of 4, 75.0, throughout.
  for (const auto& [period, hours] :
       std::vector<std::pair<std::string, std::size_t>>{{"0", 0},
                                                        {"-5", 0},
                                                        {"-9223372036854775808", 0},
                                                        {"24", 1},
                                                        {"9223372036854775807", 2}}) {
    const Json windowed = json_of(get("/api/stats/chart?period=" + period));
    EXPECT_EQ(windowed["hourly"].size(), hours) << period;
    EXPECT_EQ(windowed["success_rate"].dump(), "75.0") << period;
    EXPECT_EQ(windowed["top_plates"][0]["plate"], "AB12") << period;
  }
  EXPECT_EQ(get("/api/stats/chart?period=day").status, 422);

  // Without the empty recognition, 3 of 3 are successful.
  run_sql("DELETE FROM detections WHERE num_plates = 0");
  EXPECT_EQ(json_of(get("/api/stats/chart"))["success_rate"].dump(), "100.0");
}

TEST_F(StatsRoutes, WithoutAStoreBothAnswer200WithFixedBodies) {
  close_store();
  EXPECT_EQ(json_of(get("/api/stats")), Json({{"error", "Database not initialized"}}));
  EXPECT_EQ(json_of(get("/api/stats/chart?period=5")),
            Json::parse(R"({"hourly": [], "top_plates": [], "success_rate": 0})"));
}

}  // namespace
}  // namespace tavrin::testing
