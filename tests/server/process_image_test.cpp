// process_image with a real store and results folder, the fixed-box detector and the
// scripted reader: what is refused before anything happens, what one recognition stores,
// writes, counts and logs, the watchlist alerts, and the result record.
#include "server/pipeline/process_image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "pipeline_fixture.hpp"
#include "server/http/http_error.hpp"
#include "server/pipeline/service_unavailable.hpp"
#include "server/state/subscriber_list.hpp"
#include "store/sqlite_handle.hpp"

namespace tavrin::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;

// Calls process_image on generated pictures and compares the returned result with the stored row,
// the files on disk, the request count and the log. A test loads fixed boxes and readings, runs
// one recognition, and then looks up the row by the returned detection_id. The first group covers
// refusals, storage and the shape of the record. The watchlist group adds entries to the store
// first and opens a Subscription before the recognition, so that its queue can receive the live
// alerts.
class ProcessImage : public testing::PipelineStage {};

// Works as an order check only because ordered_json keeps keys as they were inserted; a sorting
// JSON type would hide a change in the written order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Keeps the log's order, so callers can compare the sequence of matching lines while ignoring the
// recognition's own line.
std::vector<std::string> lines_with(const std::vector<std::string>& lines,
                                    const std::string& part) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.find(part) != std::string::npos; });
  return found;
}

TEST_F(ProcessImage, NoPlatesStoresAnUnsuccessfulRowWithItsImages) {
  // A call of the watchlist would fail on the missing table.
  SqliteConnection(db_->db_path().string()).exec("DROP TABLE watchlist");
  // The counter is compared by difference, so the test does not depend on its starting value.
  const auto count = state().request_count.load();

  const PipelineResult result = process_image(testing::picture_bytes(64, 48), "10.0.0.7");

  ASSERT_TRUE(result.detection_id.has_value());
  const auto row = db_->get_detection(*result.detection_id);
  ASSERT_TRUE(row.has_value());
  // Finding no plate is a completed recognition: it gets a row with success 0 and an empty list,
  // not an exception.
  EXPECT_EQ(row->success, 0);
  EXPECT_EQ(row->plates, Json::array());
  // File names are built from the row's id, for example 7_full.jpg for row 7, so the id has to be
  // known before the paths can be recorded.
  EXPECT_EQ(row->image_path, std::to_string(*result.detection_id) + "_full.jpg");
  EXPECT_EQ(row->thumbnail_path, std::to_string(*result.detection_id) + "_thumb.jpg");
  // The result carries the same names as the row. With no plates, "crops" is an empty list and not
  // a missing key.
  EXPECT_EQ(Json(result.image_paths), Json({{"full", *row->image_path},
                                            {"thumbnail", *row->thumbnail_path},
                                            {"crops", Json::array()}}));
  // The stored names are relative and have to be joined to images_dir().
  EXPECT_TRUE(std::filesystem::is_regular_file(images_dir() / *row->image_path));
  EXPECT_TRUE(std::filesystem::is_regular_file(images_dir() / *row->thumbnail_path));
  EXPECT_EQ(state().request_count.load(), count + 1);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1U);
  // The elapsed time between the parentheses varies from run to run, so only the two ends of the
  // line are compared.
  EXPECT_TRUE(lines[0].starts_with("warning: 10.0.0.7 - No plates (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("s)")) << lines[0];
  EXPECT_THAT(result.watchlist_hits, IsEmpty());
}

TEST_F(ProcessImage, RefusedRequestsStoreAndCountNothing) {
  struct Case {
    std::string name;
    std::string bytes;
    // False removes the reader alone. The detector stays loaded, so one missing half is enough for
    // the refusal.
    bool reader_loaded;
    std::string error;
  };
  // The picture over the budget declares 13380 x 13380 = 179,024,400 pixels. The message repeats
  // the dimensions, so they must match the ones given to png_bomb.
  const std::vector<Case> cases = {
      {"reader missing", testing::picture_bytes(32, 32), false, "Models not loaded."},
      {"no picture", "GIF89a but not really", true, "Failed to load image"},
      {"no bytes", "", true, "Failed to load image"},
      // 13380 x 13380 pixels: over the server's budget, refused from the header alone.
      {"picture over the pixel budget", testing::png_bomb(13380, 13380), true,
       "Image too large: 13380x13380 pixels"},
  };
  const auto count = state().request_count.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each case, because an earlier case may have taken the reader out.
    load_models({{1, 1, 10, 10}}, {{"AB1", 90}});
    if (!c.reader_loaded) state().ocr.store(nullptr);
    // The exception type tells the causes apart: ServiceUnavailable with 503 for missing models,
    // ValueError for bytes that are no picture, HttpError with 413 for too many pixels. Another
    // type would escape and fail the test.
    try {
      (void)process_image(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const ServiceUnavailable& error) {
      EXPECT_EQ(error.status(), 503);
      EXPECT_EQ(error.what(), c.error);
    } catch (const ValueError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.error));
    } catch (const http::HttpError& error) {
      EXPECT_EQ(error.status(), 413);
      EXPECT_THAT(error.what(), HasSubstr(c.error));
    }
  }
  EXPECT_EQ(stored_rows(), 0U);
  EXPECT_EQ(state().request_count.load(), count);
  // The folder itself must be absent, which is stricter than being empty: a refusal may not even
  // create it.
  EXPECT_FALSE(std::filesystem::exists(images_dir()));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(ProcessImage, PlatesAreStoredCountedAndLoggedInOrder) {
  // The second box starts higher in the picture (5 against 10) yet stays second, so plates are not
  // reordered from top to bottom. Both boxes lie inside the 160 x 90 picture.
  load_models({{10, 10, 60, 30}, {70, 5, 120, 25}}, {{"AB123", 91}, {"XY9", 64}});

  const PipelineResult result = process_image(testing::picture_bytes(160, 90), "10.0.0.7");

  ASSERT_TRUE(result.detection_id.has_value());
  const auto row = db_->get_detection(*result.detection_id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->success, 1);
  EXPECT_EQ(row->plates, Json({"AB123", "XY9"}));
  EXPECT_EQ(row->confidences, Json({91, 64}));
  EXPECT_EQ(row->bboxes, Json({{10, 10, 60, 30}, {70, 5, 120, 25}}));
  // The fixed-box detector reports 90 for both boxes; this is separate from the reading
  // confidences 91 and 64 above.
  EXPECT_EQ(row->detection_confidences, Json({90, 90}));
  // The row holds the same rounded time that the caller gets, not a second measurement.
  EXPECT_EQ(row->processing_time, result.processing_sec);
  EXPECT_TRUE(row->mmc_data.is_null());  // no make/model/colour asked
  const std::string id = std::to_string(*result.detection_id);
  // The number in a crop's name is the plate's position, so crop 1 belongs to XY9.
  EXPECT_EQ(result.image_paths.crops,
            std::vector<std::string>({id + "_crop_0.jpg", id + "_crop_1.jpg"}));
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("success: 10.0.0.7 - Detected: AB123, XY9 (")) << lines[0];
}

TEST_F(ProcessImage, WithoutAStoreNothingIsKeptButTheRecognitionCounts) {
  // A null store is a supported state: the recognition runs, and only the parts that need a row
  // are dropped.
  state().db.store(nullptr);
  load_models({{10, 10, 60, 30}}, {{"AB123", 91}});
  const auto count = state().request_count.load();

  const Json result = process_image(testing::picture_bytes(160, 90));

  // The key stays in the record with a null value, so readers can rely on its presence.
  EXPECT_EQ(result.at("detection_id"), nullptr);
  // Without a store the object has no keys at all, unlike a stored picture without plates, which
  // still lists its full image, thumbnail and empty crops.
  EXPECT_EQ(result.at("image_paths"), Json::object());
  EXPECT_EQ(result.at("watchlist_hits"), Json::array());
  EXPECT_EQ(result.at("results").size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(images_dir()));
  EXPECT_EQ(state().request_count.load(), count + 1);
}

TEST_F(ProcessImage, ResultKeysAndRoundingFollowTheRecord) {
  load_models({{1, 2, 30, 20}}, {{"AB1", 88}});
  // Taken as a copy, changed in one member and set back, so the other providers stay as the
  // fixture left them.
  auto providers = recognition_providers().get();
  // Ignores its inputs and returns fixed values, which makes timings and figures exact enough to
  // compare.
  providers.pipeline = [](const PipelineDetector&, const PipelineReader&, const cv::Mat&,
                          MMCBackend*) {
    ANPRResult result;
    PlateResult plate;
    plate.ocr = "AB1";
    plate.ocr_conf = 88;
    plate.ltrb = {1, 2, 30, 20};
    plate.ltrb_conf = 93;
    // "vendor_note" is not a make/model/colour field. It must appear in the returned plate but be
    // left out of the stored per_plate entry.
    plate.mmc = {{"mmc_make", "VW"}, {"vendor_note", 1}, {"mmc_color", "red"}};
    result.results.push_back(plate);
    result.ltrb_proc_sec = 0.0123456;
    result.ocr_proc_sec = 1.0005;  // 1.000499999... in binary: 1.0, not 1.001
    // Given out of order on purpose: the record has its own fixed order, starting with
    // mmc_model_sec and ending with mmc_request_id before the error.
    result.mmc_figures = {{"mmc_request_id", "r1"},
                          {"mmc_calls_today", 3},
                          {"mmc_model_sec", 0.5},
                          {"mmc_daily_limit", 10},
                          {"mmc_request_sec", 0.7}};
    result.mmc_error = "partial answer";
    return result;
  };
  recognition_providers().set(providers);

  const PipelineResult result = process_image(testing::picture_bytes(64, 48));
  const Json json = result;

  EXPECT_THAT(keys_of(json),
              ElementsAre("detection_id", "results", "processing_sec", "detector_sec", "ocr_sec",
                          "watchlist_hits", "image_paths", "mmc_model_sec", "mmc_request_sec",
                          "mmc_daily_limit", "mmc_calls_today", "mmc_request_id", "mmc_error"));
  // The plate's extra fields are written flat after its four reading keys, in the order the
  // back-end gave them.
  EXPECT_EQ(json.at("results").dump(),
            R"([{"ocr":"AB1","ocr_conf":88,"ltrb":[1,2,30,20],"ltrb_conf":93,"mmc_make":"VW",)"
            R"("vendor_note":1,"mmc_color":"red"}])");
  EXPECT_EQ(json.at("detector_sec"), 0.012);
  EXPECT_EQ(json.at("ocr_sec"), 1.0);
  // The total is really measured, so no fixed number can be expected. Rounding it again must
  // change nothing, which holds only if it already has at most three decimals.
  EXPECT_EQ(json.at("processing_sec"), round_to(json.at("processing_sec").get<double>(), 3));

  const auto row = db_->get_detection(*result.detection_id);
  EXPECT_EQ(row->detector_time, 0.012);
  EXPECT_EQ(row->ocr_time, 1.0);
  // The stored copy repeats the figures in the record's order, adds the error to "meta", and keeps
  // only the known plate fields.
  EXPECT_EQ(row->mmc_data.dump(),
            R"({"meta":{"mmc_model_sec":0.5,"mmc_request_sec":0.7,"mmc_daily_limit":10,)"
            R"("mmc_calls_today":3,"mmc_request_id":"r1","mmc_error":"partial answer"},)"
            R"("per_plate":[{"mmc_make":"VW","mmc_color":"red"}]})");
}

class ProcessImageWatchlist : public testing::PipelineStage {
 protected:
  // The live events of the alert level that `client` has received.
  static std::vector<Json> alert_events(Subscription& client) {
    // Popping with no wait ends the loop at the first empty read, so events must already be queued
    // when process_image returns. The loop also drains the queue: a second call would not see the
    // same alerts again.
    std::vector<Json> alerts;
    while (auto event = client.queue().pop(std::chrono::milliseconds(0))) {
      if (event->at("level") == "alert") alerts.push_back(*event);
    }
    return alerts;
  }
};

TEST_F(ProcessImageWatchlist, EachMatchingEntryRaisesAnAlertInStoreOrder) {
  // Comparison ignores case, spaces and hyphens: the reading "ab 123" matches both AB123 and
  // AB-123, while ZZ999 matches neither reading.
  db_->add_watchlist("AB123", "stolen");
  db_->add_watchlist("ZZ999", "other");
  db_->add_watchlist("AB-123", "fleet");
  load_models({{1, 1, 20, 10}, {30, 1, 50, 10}}, {{"XY1", 50}, {"ab 123", 91}});
  Subscription client(sse_subscribers());

  const PipelineResult result = process_image(testing::picture_bytes(64, 48), "cam-2");

  const Json hits = result.watchlist_hits;
  ASSERT_EQ(hits.size(), 2U);
  // Because of this order, alerts[1] is the one raised first and belongs to hits[0].
  const auto alerts = db_->get_alerts();  // newest first
  ASSERT_EQ(alerts.size(), 2U);
  // "plate" keeps the text as it was read and "watchlist_plate" the entry as it was added; the
  // normalised form used for comparing does not show.
  EXPECT_EQ(hits[0].dump(),
            R"({"alert_id":)" + std::to_string(alerts[1].id) +
                R"(,"plate":"ab 123","watchlist_plate":"AB123","label":"stolen","confidence":91})");
  EXPECT_EQ(hits[1].at("alert_id"), alerts[0].id);
  EXPECT_EQ(hits[1].at("watchlist_plate"), "AB-123");
  EXPECT_EQ(alerts[1].watchlist_label, "stolen");
  EXPECT_EQ(alerts[1].detection_id, result.detection_id);
  EXPECT_EQ(alerts[1].confidence, 91);

  EXPECT_THAT(lines_with(log_.lines(), "WATCHLIST ALERT: '"),
              ElementsAre("warning: WATCHLIST ALERT: 'ab 123' matches 'AB123' [stolen]",
                          "warning: WATCHLIST ALERT: 'ab 123' matches 'AB-123' [fleet]"));
  // Read after the log check but filled during process_image. Each event embeds the same hit
  // object that the caller receives, so both can be linked by alert_id.
  const auto events = alert_events(client);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_THAT(keys_of(events[0]), ElementsAre("timestamp", "full_timestamp", "message", "level",
                                              "alert", "detection_id"));
  EXPECT_EQ(events[0].at("message"), "WATCHLIST ALERT: ab 123 [stolen]");
  EXPECT_EQ(events[0].at("alert"), hits[0]);
  EXPECT_EQ(events[1].at("alert"), hits[1]);
  EXPECT_EQ(events[0].at("detection_id"), *result.detection_id);
  // The event is not a log entry: the ring holds the log line only.
  for (const LogEntry& entry : state().log_queue.snapshot()) {
    EXPECT_FALSE(entry.message.starts_with("WATCHLIST ALERT: ab 123 [")) << entry.message;
    EXPECT_NE(entry.level, "alert");
  }
}

TEST_F(ProcessImageWatchlist, ARepeatedTextTakesTheFirstConfidence) {
  db_->add_watchlist("AB123", "stolen");
  // The same text is read from two boxes with different confidences, 91 and then 77.
  load_models({{1, 1, 20, 10}, {30, 1, 50, 10}}, {{"AB123", 91}, {"AB123", 77}});

  const PipelineResult result = process_image(testing::picture_bytes(64, 48));

  // One entry gives two hits, because hits are raised per plate and not per distinct text. The
  // confidence is found by text, so the first match, 91, serves both.
  ASSERT_EQ(result.watchlist_hits.size(), 2U);
  EXPECT_EQ(result.watchlist_hits[0].confidence, 91);
  EXPECT_EQ(result.watchlist_hits[1].confidence, 91);
}

TEST_F(ProcessImageWatchlist, AStoreFailureAfterTheRowStoresAndLeavesNothing) {
  db_->add_watchlist("AB123", "stolen");
  {
    // The inner block closes this extra connection before the recognition starts using the same
    // database file.
    SqliteConnection conn(db_->db_path().string());
    // The trigger lets the detection row go in and fails at the first alert, the point where a
    // partly stored recognition could remain.
    conn.exec(
        "CREATE TRIGGER refuse_alerts BEFORE INSERT ON alerts "
        "BEGIN SELECT RAISE(ABORT, 'alerts refused'); END");
  }
  load_models({{1, 1, 20, 10}}, {{"AB123", 91}});
  Subscription client(sse_subscribers());

  EXPECT_THROW((void)process_image(testing::picture_bytes(64, 48)), DatabaseError);

  // The row, its image paths and its alert went together: none of them is left.
  EXPECT_EQ(stored_rows(), 0U);
  EXPECT_THAT(db_->get_alerts(), IsEmpty());
  // is_empty throws for a path that does not exist, so this requires the folder to be there with
  // no image left in it.
  EXPECT_TRUE(std::filesystem::is_empty(images_dir()));
  // An alert that was not kept must not be announced either, in the log or to live clients.
  EXPECT_THAT(lines_with(log_.lines(), "WATCHLIST"), IsEmpty());
  EXPECT_THAT(alert_events(client), IsEmpty());
}

TEST_F(ProcessImageWatchlist, AnUnreadPlateRaisesNothing) {
  db_->add_watchlist("AB123", "stolen");
  // An empty reading with confidence 0 stands for a plate that was found but not read; it must not
  // match any entry.
  load_models({{1, 1, 20, 10}}, {{"", 0}});
  Subscription client(sse_subscribers());

  const PipelineResult result = process_image(testing::picture_bytes(64, 48));

  EXPECT_THAT(result.watchlist_hits, IsEmpty());
  EXPECT_THAT(db_->get_alerts(), IsEmpty());
  EXPECT_THAT(lines_with(log_.lines(), "WATCHLIST"), IsEmpty());
  EXPECT_THAT(alert_events(client), IsEmpty());
}

}  // namespace
}  // namespace tavrin::server
