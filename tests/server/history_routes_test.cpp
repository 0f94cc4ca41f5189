// The history routes over a real store and real HTTP: paging clamps, the record's added
// keys (image links by the files on disk, timings, current watchlist matches), search,
// detail, deletion and batch deletion with its refusals, and the answers without a store.
#include <fstream>

#include "records_app.hpp"

namespace tavrin::testing {
namespace {

class HistoryRoutes : public RecordsApp {
 protected:
  // Stores one recognition with a confidence of 90.0 and the same box for each plate; no plates
  // give empty lists. The times have more than three decimals so that rounding shows: 0.12345
  // becomes 0.123 and 0.0406 becomes 0.041.
  std::int64_t add_scene(const std::vector<std::string>& plates) {
    Json confidences = Json::array();
    Json boxes = Json::array();
    for (std::size_t i = 0; i < plates.size(); ++i) {
      confidences.push_back(90.0);
      boxes.push_back({10, 20, 110, 60});
    }
    return db().add_detection(plates, confidences, boxes, 0.12345, 0.05, 0.0406, "scene.jpg",
                              "thumb_scene.jpg");
  }
  // The links depend on a file being there, so three bytes that are no picture are enough.
  void touch(const std::string& name) { std::ofstream(images_dir() / name) << "jpg"; }
};

// The expected keys in their order of output. The list, the search and the detail route are all
// held to this one sequence.
const std::vector<std::string> kRecordKeys = {"id",
                                              "timestamp",
                                              "num_plates",
                                              "plates",
                                              "confidences",
                                              "bboxes",
                                              "processing_time",
                                              "detector_time",
                                              "ocr_time",
                                              "image_path",
                                              "thumbnail_path",
                                              "success",
                                              "mmc_data",
                                              "detection_confidences",
                                              "thumbnail_url",
                                              "full_image_url",
                                              "crop_urls",
                                              "processing_sec",
                                              "detector_sec",
                                              "ocr_sec",
                                              "watchlist_alerts"};

// ordered_json keeps the order of the answer's text, so comparing the result with kRecordKeys also
// catches keys that have moved.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(HistoryRoutes, PagingValuesAreClampedNeverRefused) {
  // Two rows more than the largest page: limit=5000 is cut to 1000, and offset=1000 leaves exactly
  // 2.
  add_bulk_detections(1002);
  struct Case {
    std::string query;
    std::size_t expected;
  };
  for (const auto& c : std::vector<Case>{{"limit=0", 1},
                                         {"limit=-7", 1},
                                         {"limit=5000", 1000},
                                         {"limit=5&offset=-3", 5},
                                         {"offset=1000", 2}}) {
    EXPECT_EQ(json_of(get("/api/history?" + c.query)).size(), c.expected) << c.query;
    // The search matches the same rows, so the same clamps must give the same sizes there.
    EXPECT_EQ(json_of(get("/api/history/search?q=BULK&" + c.query)).size(), c.expected) << c.query;
  }
  const Json newest = json_of(get("/api/history?limit=1"));
  // A negative offset counts as 0 and gives the newest record again.
  EXPECT_EQ(json_of(get("/api/history?limit=1&offset=-3")), newest);
  // Only numbers are clamped; text that is no number is refused.
  EXPECT_EQ(get("/api/history?limit=abc").status, 422);
}

TEST_F(HistoryRoutes, RecordsCarryImageLinksTimingsAndCurrentWatchlistMatches) {
  const std::int64_t id = add_scene({"RH983AB", "XY12"});
  // Added second and therefore newest: it comes back as list[0], and the record with plates as
  // list[1].
  const std::int64_t empty = add_scene({});
  const std::string stem = std::to_string(id);
  // There is no crop 2, so the links end at crop 1 although crop 3 is on disk.
  for (const auto* suffix : {"_full.jpg", "_crop_0.jpg", "_crop_1.jpg", "_crop_3.jpg"}) {
    touch(stem + suffix);
  }
  // The first entry matches RH983AB as a part of it, the second once case and the hyphen are
  // ignored. XY12 matches neither, so both alerts name the same plate.
  db().add_watchlist("RH983", "first");
  db().add_watchlist("rh-983ab", "second");

  const Json list = json_of(get("/api/history"));
  ASSERT_EQ(list.size(), 2u);
  const Json& record = list[1];
  EXPECT_EQ(keys_of(record), kRecordKeys);
  EXPECT_EQ(record["thumbnail_url"], "/api/images/thumb_scene.jpg");
  EXPECT_EQ(record["full_image_url"], "/api/images/" + stem + "_full.jpg");
  EXPECT_EQ(record["crop_urls"],
            Json({"/api/images/" + stem + "_crop_0.jpg", "/api/images/" + stem + "_crop_1.jpg"}));
  // Comparing the dumped text pins the digits sent. The rounded value is an added key, and
  // processing_time keeps its full 0.12345.
  EXPECT_EQ(record["processing_sec"].dump(), "0.123");
  EXPECT_EQ(record["processing_time"].dump(), "0.12345");
  EXPECT_EQ(record["ocr_sec"].dump(), "0.041");
  EXPECT_EQ(record["watchlist_alerts"], Json::parse(R"([{"plate": "RH983AB", "label": "first"},
                                                        {"plate": "RH983AB", "label": "second"}])"));
  EXPECT_EQ(list[0]["id"], empty);
  EXPECT_EQ(list[0]["watchlist_alerts"], Json::array());
  EXPECT_EQ(list[0]["crop_urls"], Json::array());
  EXPECT_EQ(list[0]["full_image_url"], nullptr);

  // The links follow the files on disk; null and zero times read as the integer 0.
  std::filesystem::remove(images_dir() / (stem + "_full.jpg"));
  // Crops 1 and 3 are still there, yet the list becomes empty: the links run from crop 0 up to the
  // first gap.
  std::filesystem::remove(images_dir() / (stem + "_crop_0.jpg"));
  // Writes the row directly, to give it the null, zero and empty values that add_scene does not
  // store.
  run_sql(
      "UPDATE detections SET ocr_time = NULL, detector_time = 0, thumbnail_path = '' "
      "WHERE id = " +
      stem);
  const Json detail = json_of(get("/api/history/" + stem));
  EXPECT_EQ(keys_of(detail), kRecordKeys);
  EXPECT_EQ(detail["full_image_url"], nullptr);
  EXPECT_EQ(detail["crop_urls"], Json::array());
  EXPECT_EQ(detail["thumbnail_url"], nullptr);
  EXPECT_EQ(detail["ocr_time"], nullptr);
  // A plain JSON comparison holds 0 and 0.0 equal, so only the dumped text shows that the number
  // is an integer. The stored ocr_time beside it stays null.
  EXPECT_EQ(detail["ocr_sec"].dump(), "0");
  EXPECT_EQ(detail["detector_sec"].dump(), "0");
  EXPECT_EQ(detail["watchlist_alerts"].size(), 2u);
}

// If the route for one record took this path, "search" would be read as an id and refused with
// 422, as "abc" is in the detail test.
TEST_F(HistoryRoutes, SearchIsItsOwnRouteAndPassesTheFilters) {
  const std::int64_t match = add_scene({"RH983AB"});
  add_scene({"XY12"});
  const Json found = json_of(get("/api/history/search?q=RH983"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], match);
  EXPECT_EQ(keys_of(found[0]), kRecordKeys);
  // Without filters the search returns both records.
  EXPECT_EQ(json_of(get("/api/history/search")).size(), 2u);
  // The plate matches but the date lies before both records, so the filters must hold together.
  // Below, 95 is above the 90.0 that add_scene gives its plates.
  EXPECT_EQ(json_of(get("/api/history/search?q=RH983&date_to=2000-01-01")), Json::array());
  EXPECT_EQ(json_of(get("/api/history/search?min_confidence=95")), Json::array());
  EXPECT_EQ(get("/api/history/search?min_confidence=high").status, 422);
}

TEST_F(HistoryRoutes, DetailAndDeleteOfOneRecord) {
  const std::int64_t id = add_scene({"AB12"});
  const std::string path = "/api/history/" + std::to_string(id);
  EXPECT_EQ(json_of(get(path))["id"], id);
  EXPECT_EQ(get("/api/history/abc").status, 422);
  EXPECT_EQ(json_of(send("DELETE", path)), Json({{"deleted", true}}));
  const Json not_found = {{"detail", "Detection not found"}};
  // The first deletion removed the row, so a second one answers 404 instead of reporting success
  // again.
  EXPECT_EQ(json_of(send("DELETE", path), 404), not_found);
  EXPECT_EQ(json_of(get(path), 404), not_found);
}

TEST_F(HistoryRoutes, BatchDeleteConvertsIdsAndRefusesBadBodiesWholesale) {
  const std::int64_t a = add_scene({"AB12"});
  const std::int64_t b = add_scene({"CD34"});
  const std::int64_t c = add_scene({"EF56"});
  // One id as a number and one as text, such as 1, "2"; both forms are accepted.
  const std::string ids = std::to_string(a) + ", \"" + std::to_string(b) + "\"";
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the detail for refusals, the count for success
  };
  // In the bodies with a bad entry the two good ids come first, so deleting while reading the list
  // would already have removed rows. An empty answer means that only the status is compared.
  const std::vector<Case> refusals = {
      {R"({"ids": []})", 400, "ids must be a non-empty list"},
      {R"({"ids": 5})", 400, "ids must be a non-empty list"},
      {R"({"ids": null})", 400, "ids must be a non-empty list"},
      {R"({"ids": 0})", 400, "ids must be a non-empty list"},
      {R"({"other": [1]})", 400, "ids must be a non-empty list"},
      {"[" + ids + "]", 400, ""},
      {"x", 400, ""},
      {"{\"ids\": [" + ids + ", \"3a\"]}", 400, ""},
      {"{\"ids\": [" + ids + ", null]}", 400, ""},
      {"{\"ids\": [" + ids + ", true]}", 400, ""},
  };
  for (const auto& r : refusals) {
    const CurlResult answer = send("POST", "/api/history/batch-delete", r.body);
    EXPECT_EQ(answer.status, r.status) << r.body;
    if (!r.answer.empty()) {
      EXPECT_EQ(Json::parse(answer.body)["detail"], r.answer) << r.body;
    }
  }
  // The three rows are still there after all the refusals, so no refused body was carried out in
  // part.
  EXPECT_EQ(db().get_history().size(), 3u);

  // An unknown id is no error; it just adds nothing to the count.
  EXPECT_EQ(json_of(send("POST", "/api/history/batch-delete", R"({"ids": [999999]})")),
            Json({{"deleted", 0}}));
  // A fraction is cut off, so an id of 3 written as 3.9 deletes record 3. The list names four ids
  // but 999999 does not exist, hence the count of 3.
  const std::string mixed = "{\"ids\": [" + ids + ", " + std::to_string(c) + ".9, 999999]}";
  EXPECT_EQ(json_of(send("POST", "/api/history/batch-delete", mixed)), Json({{"deleted", 3}}));
  EXPECT_TRUE(db().get_history().empty());
}

TEST_F(HistoryRoutes, WithoutAStoreListsAreEmptyAndRecordRoutesAnswer404) {
  close_store();
  EXPECT_EQ(json_of(get("/api/history")), Json::array());
  EXPECT_EQ(json_of(get("/api/history/search?q=AB")), Json::array());
  const Json no_db = {{"detail", "Database not initialized"}};
  EXPECT_EQ(json_of(get("/api/history/1"), 404), no_db);
  EXPECT_EQ(json_of(send("DELETE", "/api/history/1"), 404), no_db);
  // With a store the body "x" gets 400. The 404 here shows that the missing store is noticed
  // before the body is judged.
  EXPECT_EQ(json_of(send("POST", "/api/history/batch-delete", "x"), 404), no_db);
}

}  // namespace
}  // namespace tavrin::testing
