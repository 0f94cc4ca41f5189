// The history export over a real store and real HTTP: the CSV and JSON of a fixture store
// against golden files, the empty store, the limit counting recognitions, the format
// choice, and a throttled download during which recognitions are still stored.
#include <chrono>
#include <fstream>
#include <sstream>

#include "records_app.hpp"
#include "support/child_process.hpp"

namespace tavrin::testing {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TAVRIN_EXPORT_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HistoryExport : public RecordsApp {
 protected:
  // Three recognitions: none of plates, three plates (one read twice), one plate; watched
  // plates with a comma and a quote in their labels and one plate matching two entries.
  void fill_fixture_store() {
    const std::int64_t none =
        db().add_detection({}, Json::array(), Json::array(), 0.5, 0.25, 0.125);
    db().update_mmc_data(none, {{"per_plate",
                                 {{{"mmc_make", "Ford"},
                                   {"mmc_model", "Focus"},
                                   {"mmc_color", "grey"},
                                   {"mmc_type", "hatchback"},
                                   {"mmc_plate_nation", "DE"},
                                   {"mmc_vehicle_side", "rear"}}}}});
    const std::int64_t three =
        db().add_detection({"AB123CD", "XY-99", "AB123CD"}, {87.0, 91.25, 60.5},
                           {{120, 45, 260, 98}, {1, 2, 3, 4}, {5, 6, 7, 8}}, 0.1234, 0.0456, 0.07);
    db().update_mmc_data(
        three, {{"meta", Json::object()},
                {"per_plate",
                 {{{"mmc_make", "Audi"},
                   {"mmc_model", "A4"},
                   {"mmc_color", "red"},
                   {"mmc_type", "sedan"},
                   {"mmc_plate_nation", "DE"},
                   {"mmc_vehicle_side", "front"}},
                  {{"mmc_make", "BMW"}, {"mmc_model", nullptr}, {"mmc_color", "blue, dark"}}}}});
    const std::int64_t one = db().add_detection({"ZZ1"}, {77.5}, {{10, 20, 30, 40}}, 0.2, 0.1, 0.1);
    run_sql("UPDATE detections SET timestamp = '2026-03-01T10:00:00.000001' WHERE id = " +
            std::to_string(none));
    run_sql("UPDATE detections SET timestamp = '2026-03-01T11:00:00' WHERE id = " +
            std::to_string(three));
    run_sql("UPDATE detections SET timestamp = '2026-03-01T12:00:00' WHERE id = " +
            std::to_string(one));
    db().add_watchlist("AB123CD", "Boss, senior");
    db().add_watchlist("ab 123cd", "second");
    db().add_watchlist("XY99", "Say \"hi\"");
  }
};

TEST_F(HistoryExport, AnEmptyStoreGivesTheFourNameLineOrAnEmptyList) {
  const CurlResult csv = get("/api/history/export/csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.body, "detection_id,timestamp,plate,confidence\n");
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=anpr_history.csv");
  EXPECT_EQ(json_of(get("/api/history/export/json")), Json::array());
}

TEST_F(HistoryExport, CsvAndJsonMatchTheirGoldenFiles) {
  fill_fixture_store();
  const CurlResult csv = get("/api/history/export/csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.body, read_fixture("history_export.csv"));
  EXPECT_EQ(csv.header("Content-Type").value_or("").rfind("text/csv", 0), 0u);
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=anpr_history.csv");

  // Anything but exactly "csv" answers JSON; the dump keeps 87.0 apart from 87.
  const std::string golden = Json::parse(read_fixture("history_export.json")).dump(1);
  for (const char* fmt : {"json", "CSV", "xml"}) {
    EXPECT_EQ(json_of(get(std::string("/api/history/export/") + fmt)).dump(1), golden) << fmt;
  }
}

TEST_F(HistoryExport, TheLimitCountsRecognitionsNotRows) {
  fill_fixture_store();
  const auto golden = read_fixture("history_export.csv");
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  struct Case {
    std::string limit;
    long records;  // the header included
  };
  for (const auto& c : std::vector<Case>{{"2", 5}, {"1", 2}, {"0", 6}, {"-1", 6}, {"99", 6}}) {
    const std::string body = get("/api/history/export/csv?limit=" + c.limit).body;
    EXPECT_EQ(lines(body), c.records) << c.limit;
    EXPECT_EQ(golden.rfind(body, 0), 0u) << c.limit;  // a prefix of the full export
  }
  EXPECT_EQ(json_of(get("/api/history/export/json?limit=2")).size(), 4u);
  EXPECT_EQ(get("/api/history/export/csv?limit=all").status, 422);
}

TEST_F(HistoryExport, WithoutAStoreBothFormatsAnswer404) {
  close_store();
  for (const char* fmt : {"csv", "json"}) {
    EXPECT_EQ(json_of(get(std::string("/api/history/export/") + fmt), 404),
              Json({{"detail", "Database not initialized"}}));
  }
}

TEST_F(HistoryExport, RecognitionsAreStoredDuringAThrottledDownloadAndStayOutOfIt) {
  // About 60 kB: curl lets its first buffers through at once before the limit holds, so
  // the export must be several times their size to still be running when the rows come.
  add_bulk_detections(1500);
  TempDir downloads("tavrin-download");
  ChildProcess download(
      {"/usr/bin/curl", "-sS", "--limit-rate", "10k", url("/api/history/export/csv")},
      downloads.path(), {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}}, "download");
  // The first bytes have come: the export has begun.
  for (int i = 0; i < 400 && download.out().empty() && download.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(download.out().empty()) << download.err();
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    (void)db().add_detection({"LIVE"}, {90.0}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_TRUE(download.running()) << "the download ended before the recognitions were stored";
  const ProcessResult csv = download.finish();
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1501);
  EXPECT_EQ(csv.out.find("LIVE"), std::string::npos);
  EXPECT_NE(get("/api/history/export/csv").body.find("LIVE"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::testing
