// The watchlist and alert routes over a real store and real HTTP: what is stored, answered
// and logged; the refusals; and the make/model/colour copied onto alerts.
#include "records_app.hpp"

namespace tavrin::testing {
namespace {

// The tests drive the routes with HTTP requests and check the answers against the log and the
// store, which they also fill directly through db(). Watchlist tests cover adding, refusing and
// removing entries; alert tests cover the vehicle details joined on when alerts are listed, the
// unread count, marking as read and the limit. Closing the store shows which routes degrade to
// empty answers and which refuse.
class WatchlistRoutes : public RecordsApp {};

// Three forms of the same texts are told apart: the answer has the normalised plate but the label
// with its spaces, the log has both as sent, and the stored row has the label trimmed.
TEST_F(WatchlistRoutes, AddStoresTheNormalisedPlateAndAnswersAndLogsTheTextsAsSent) {
  const Json added =
      json_of(send("POST", "/api/watchlist", R"({"plate":" ab123cd ","label":" Boss "})"));
  EXPECT_EQ(added, Json({{"id", added["id"]}, {"plate", "AB123CD"}, {"label", " Boss "}}));
  EXPECT_EQ(count_log("Watchlist: added ' ab123cd ' [ Boss ]"), 1);

  // A second entry for the same plate is its own row; the list is newest first.
  const Json again = json_of(send("POST", "/api/watchlist", R"({"plate":"AB123CD"})"));
  EXPECT_NE(again["id"], added["id"]);
  const Json list = json_of(get("/api/watchlist"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["label"], "");
  EXPECT_EQ(list[1]["plate"], "AB123CD");
  EXPECT_EQ(list[1]["label"], "Boss");
}

TEST_F(WatchlistRoutes, RefusalsAddAndRemoveNothing) {
  // The \t reaches the server as a JSON escape and decodes to a tab, so a plate of mere whitespace
  // gets 400, whereas a body with no plate at all gets 422.
  const CurlResult blank = send("POST", "/api/watchlist", R"({"plate":" \t ","label":"x"})");
  EXPECT_EQ(json_of(blank, 400), Json({{"detail", "Plate text is required"}}));
  EXPECT_EQ(send("POST", "/api/watchlist", R"({"label":"x"})").status, 422);

  const std::int64_t id = db().add_watchlist("AB12");
  // Only one entry exists, so an id 100 higher is certain to be unknown.
  const auto unknown = "/api/watchlist/" + std::to_string(id + 100);
  EXPECT_EQ(json_of(send("DELETE", unknown), 404), Json({{"detail", "Watchlist entry not found"}}));
  EXPECT_EQ(count_log("Watchlist: removed entry #" + std::to_string(id + 100)), 0);
  EXPECT_EQ(send("DELETE", "/api/watchlist/abc").status, 422);
  // The entry added directly is still the only one after the refused requests, so neither the bad
  // POSTs nor the bad DELETEs changed the list.
  EXPECT_EQ(db().get_watchlist().size(), 1u);

  EXPECT_EQ(json_of(send("DELETE", "/api/watchlist/" + std::to_string(id))),
            Json({{"deleted", true}}));
  EXPECT_EQ(count_log("Watchlist: removed entry #" + std::to_string(id)), 1);
  EXPECT_TRUE(db().get_watchlist().empty());
}

TEST_F(WatchlistRoutes, WithoutAStoreReadsAreEmptyAndWatchlistWritesAnswer503) {
  close_store();
  EXPECT_EQ(json_of(get("/api/watchlist")), Json::array());
  EXPECT_EQ(json_of(get("/api/alerts")), Json::array());
  EXPECT_EQ(json_of(get("/api/alerts/count")), Json({{"count", 0}}));
  EXPECT_EQ(json_of(send("POST", "/api/alerts/read")), Json({{"marked", 0}}));
  const Json no_db = {{"detail", "Database not initialized"}};
  // The store is tested before the plate.
  EXPECT_EQ(json_of(send("POST", "/api/watchlist", R"({"plate":" "})"), 503), no_db);
  EXPECT_EQ(json_of(send("DELETE", "/api/watchlist/1"), 503), no_db);
}

// The vehicle is looked up by the alert's plate among the plates of its detection, and the entry
// at the same position in per_plate is used. A plate that matches none exactly gets the first
// entry.
TEST_F(WatchlistRoutes, AlertsCarryTheMakeOfTheAlertingPlate) {
  const std::int64_t two = db().add_detection({"AB12", "CD34"}, {90.0, 80.0},
                                              {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0.1, 0.05, 0.04);
  db().update_mmc_data(two,
                       {{"meta", Json::object()},
                        {"per_plate",
                         {{{"mmc_make", "Audi"}, {"mmc_model", "A4"}, {"mmc_color", "red"}},
                          {{"mmc_make", "BMW"}, {"mmc_model", "X5"}, {"mmc_color", "blue"}}}}});
  const std::int64_t unknown =
      db().add_detection({"EF56"}, {70.0}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  db().update_mmc_data(unknown, {{"per_plate", {{{"mmc_make", "unknown"}}}}});
  const std::int64_t blank = db().add_detection({"GH78"}, {70.0}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  db().update_mmc_data(blank, {{"per_plate", {{{"mmc_make", ""}, {"mmc_model", "x"}}}}});
  // Two plates but one vehicle entry: KL12 is at position 1, past the end of the list, so its
  // alert must get no vehicle rather than the Fiat of IJ90.
  const std::int64_t short_list = db().add_detection({"IJ90", "KL12"}, {70.0, 60.0},
                                                     {{1, 2, 3, 4}, {1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  db().update_mmc_data(short_list, {{"per_plate", {{{"mmc_make", "Fiat"}}}}});
  const std::int64_t plain = db().add_detection({"MN34"}, {70.0}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);

  struct Case {
    const char* plate;
    std::int64_t detection_id;
    Json vehicle;  // the three added keys in order, or null for none
  };
  // "cd34" differs from the stored "CD34" in case, so it falls back to the first entry, the Audi.
  // The make decides whether the keys appear: "unknown" counts and missing fields become empty
  // texts, but an empty make drops all three even though a model is present. The last two rows
  // point at no stored detection.
  const std::vector<Case> cases = {
      {"CD34", two, {{"mmc_color", "blue"}, {"mmc_make", "BMW"}, {"mmc_model", "X5"}}},
      {"cd34", two, {{"mmc_color", "red"}, {"mmc_make", "Audi"}, {"mmc_model", "A4"}}},
      {"EF56", unknown, {{"mmc_color", ""}, {"mmc_make", "unknown"}, {"mmc_model", ""}}},
      {"GH78", blank, nullptr},
      {"KL12", short_list, nullptr},
      {"MN34", plain, nullptr},
      {"CD34", 0, nullptr},
      {"CD34", plain + 50, nullptr},
  };
  for (const auto& c : cases) db().add_alert(c.plate, "watched", c.detection_id, 0.9);

  const Json alerts = json_of(get("/api/alerts"));
  ASSERT_EQ(alerts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // With eight cases, alerts[0] is compared with cases[7] and alerts[7] with cases[0].
    const Case& c = cases[cases.size() - 1 - i];  // newest first
    const Json& alert = alerts[i];
    SCOPED_TRACE(std::string(c.plate) + " of detection " + std::to_string(c.detection_id));
    EXPECT_EQ(alert["plate"], c.plate);
    // An alert has eight fields of its own; a vehicle adds three, or none at all, never some of
    // them.
    EXPECT_EQ(alert.size(), c.vehicle.is_null() ? 8u : 11u);
    if (c.vehicle.is_null()) continue;
    Json added = Json::object();
    std::size_t index = 0;
    for (const auto& [key, value] : alert.items()) {
      // Fields are picked by position, so the test also requires the added ones to come after the
      // alert's own eight.
      if (index++ >= 8) added[key] = value;
    }
    EXPECT_EQ(added, c.vehicle);
  }
}

}  // namespace
}  // namespace tavrin::testing

namespace tavrin::testing {
namespace {

TEST_F(WatchlistRoutes, CountMarkReadAndLimitClamps) {
  const std::int64_t id = db().add_detection({"AB12"}, {90.0}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  db().add_alert("AB12", "watched", id, 0.9);
  EXPECT_EQ(json_of(get("/api/alerts/count")), Json({{"count", 1}}));
  EXPECT_EQ(json_of(send("POST", "/api/alerts/read")), Json({{"marked", 1}}));
  EXPECT_EQ(json_of(send("POST", "/api/alerts/read")), Json({{"marked", 0}}));
  EXPECT_EQ(json_of(get("/api/alerts/count")), Json({{"count", 0}}));
  EXPECT_EQ(json_of(get("/api/alerts"))[0]["is_read"], 1);

  // With the alert above there are now 501, one more than the cap, so the 500 answered for a limit
  // of 10000 comes from the clamp and not from running out of rows. Limits below 1 are raised to
  // 1.
  for (int i = 0; i < 500; ++i) db().add_alert("CD34", "watched", 0, 0.5);
  for (const auto& [limit, expected] : std::vector<std::pair<std::string, std::size_t>>{
           {"0", 1}, {"-5", 1}, {"3", 3}, {"10000", 500}}) {
    EXPECT_EQ(json_of(get("/api/alerts?limit=" + limit)).size(), expected) << limit;
  }
  EXPECT_EQ(get("/api/alerts?limit=abc").status, 422);
}

}  // namespace
}  // namespace tavrin::testing
