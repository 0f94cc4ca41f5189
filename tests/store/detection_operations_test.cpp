/*
 * Exercises how ANPRDatabase stores, reads, pages, updates and deletes detections. The tests write
 * through the store's own methods and then look from two sides: raw SQL shows the text held in the
 * columns, and the store's read methods show what is decoded from it. Raw SQL also sets up states
 * the store's methods do not offer, such as fixed time stamps, undecodable text and triggers that
 * make a write fail. Ids are predictable because every test starts with an empty table and counts
 * from 1, so the order of the adds matters.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "store/anpr_database.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using testing::StoreTest;

// The fixture holds one open store, while exec and single_value reach the same database with plain
// SQL.
class DetectionStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because the store opened next takes its path from db_file().
    StoreTest::SetUp();
    db_ = std::make_unique<ANPRDatabase>(db_file());
  }

  // Passes one confidence and one box to go with the single plate, and returns the new row's id.
  std::int64_t add(const std::string& plate) {
    return db_->add_detection({plate}, {90}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  }

  // Gives a row a fixed time stamp so ordering and date bounds are deterministic.
  void stamp(std::int64_t id, const std::string& timestamp) {
    // The stamp is pasted between single quotes, so it must not contain one itself.
    exec("UPDATE detections SET timestamp = '" + timestamp + "' WHERE id = " + std::to_string(id));
  }

  // Reduces each record to its first plate so an expected order can be written as a short list. A
  // record without plates makes at(0) throw, so callers need rows with at least one.
  std::vector<std::string> plates_of(const std::vector<DetectionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.plates.at(0).get<std::string>());
    return out;
  }

  std::unique_ptr<ANPRDatabase> db_;
};

TEST_F(DetectionStoreTest, EveryFieldRoundTripsInTheStoredTextForm) {
  // per_plate runs parallel to the plates: details for the first, an empty object for the second.
  // The make starts with a two-byte UTF-8 letter to exercise escaping.
  const json mmc{{"meta", {{"mmc_request_sec", 0.25}, {"mmc_error", nullptr}}},
                 {"per_plate",
                  {{{"mmc_make", "\xc5\xa0koda"}, {"mmc_make_conf", 0.9}, {"mmc_color", "red"}},
                   json::object()}}};
  // Whole numbers and fractions are mixed on purpose: 95 must be stored as 95, not 95.0, while 2.0
  // must keep its fraction.
  const auto id = db_->add_detection({"\xea\xb0\x80\xeb\x82\x98 1234", "AB-12"}, {95, 87.5},
                                     {{10, 20, 110, 60}, {1.5, 2.0, 3.25, 4.0}}, 0.123, 0.05, 0.07,
                                     "full.jpg", std::nullopt, true, json{0.91, 0.8});
  db_->update_mmc_data(id, mmc);

  EXPECT_EQ(single_value("SELECT plates FROM detections"),
            SqlValue{std::string(R"(["\uac00\ub098 1234", "AB-12"])")});
  EXPECT_EQ(single_value("SELECT confidences FROM detections"),
            SqlValue{std::string("[95, 87.5]")});
  EXPECT_EQ(single_value("SELECT bboxes FROM detections"),
            SqlValue{std::string("[[10, 20, 110, 60], [1.5, 2.0, 3.25, 4.0]]")});
  EXPECT_EQ(single_value("SELECT detection_confidences FROM detections"),
            SqlValue{std::string("[0.91, 0.8]")});
  // Members appear in the order they were given, with a space after each comma and colon, and a
  // null member is written out rather than dropped.
  EXPECT_EQ(single_value("SELECT mmc_data FROM detections"),
            SqlValue{std::string(
                R"({"meta": {"mmc_request_sec": 0.25, "mmc_error": null}, "per_plate": )"
                R"([{"mmc_make": "\u0160koda", "mmc_make_conf": 0.9, "mmc_color": "red"}, {}]})")});

  const auto record = db_->get_detection(id);
  // Stops the test here if the row is missing, since the lines below dereference the optional.
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, id);
  EXPECT_EQ(record->num_plates, 2);
  EXPECT_EQ(record->plates, json({"\xea\xb0\x80\xeb\x82\x98 1234", "AB-12"}));
  EXPECT_EQ(record->confidences, json({95, 87.5}));
  // The comparison above would also accept 95.0, because JSON equality compares numbers by value;
  // the type needs its own check.
  EXPECT_TRUE(record->confidences[0].is_number_integer());
  EXPECT_EQ(record->bboxes, json({{10, 20, 110, 60}, {1.5, 2.0, 3.25, 4.0}}));
  EXPECT_EQ(record->processing_time, 0.123);
  EXPECT_EQ(record->detector_time, 0.05);
  EXPECT_EQ(record->ocr_time, 0.07);
  EXPECT_EQ(record->image_path, "full.jpg");
  EXPECT_EQ(record->thumbnail_path, std::nullopt);
  EXPECT_EQ(record->success, 1);
  EXPECT_EQ(record->mmc_data, mmc);
  EXPECT_EQ(record->mmc_data.begin().key(), "meta");  // member order kept, not sorted
  EXPECT_EQ(record->detection_confidences, json({0.91, 0.8}));
  // A stamp such as 2024-05-01T00:00:00 has 19 characters; a point and six fraction digits make it
  // 26. Both lengths are accepted.
  EXPECT_EQ(record->timestamp.size() == 19 || record->timestamp.size() == 26, true)
      << record->timestamp;

  // The record form keeps the column order.
  const json as_json = *record;
  // Iterating an ordered_json gives the members in insertion order, so the list of keys shows the
  // order in which the record was written out.
  std::vector<std::string> keys;
  for (const auto& item : as_json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "timestamp", "num_plates", "plates", "confidences", "bboxes",
                      "processing_time", "detector_time", "ocr_time", "image_path",
                      "thumbnail_path", "success", "mmc_data", "detection_confidences"}));
  // A path that is not set still gets its key, with null as the value.
  EXPECT_TRUE(as_json["thumbnail_path"].is_null());
}

TEST_F(DetectionStoreTest, EmptyListsAndFailureAreStoredAsTheyAre) {
  const auto id = db_->add_detection({}, json::array(), json::array(), 0.2, 0.1, 0.0, std::nullopt,
                                     std::nullopt, false, json::array());
  // Joining with || gives NULL as soon as one operand is NULL, so this text also proves that the
  // empty lists were stored as [] and not as NULL.
  EXPECT_EQ(single_value("SELECT num_plates || ' ' || plates || ' ' || confidences || ' ' || "
                         "bboxes || ' ' || success FROM detections"),
            SqlValue{std::string("0 [] [] [] 0")});
  // Detector confidences differ from the other lists: an empty one is stored as NULL and reads
  // back as JSON null.
  EXPECT_EQ(single_value("SELECT detection_confidences FROM detections"), SqlValue{nullptr});
  const auto record = db_->get_detection(id);
  EXPECT_EQ(record->plates, json::array());
  EXPECT_EQ(record->success, 0);
  EXPECT_TRUE(record->detection_confidences.is_null());
  EXPECT_TRUE(record->mmc_data.is_null());
}

TEST_F(DetectionStoreTest, BadInputIsRefusedAndStoresNothing) {
  // The byte ff cannot occur in UTF-8. Bad text gives ValueError, while a value that is not a list
  // gives TypeError.
  EXPECT_THROW(db_->add_detection({"AB\xff"}, {90}, {{1, 2, 3, 4}}, 0.1, 0.0, 0.0), ValueError);
  EXPECT_THROW(db_->add_detection({"AB"}, json("90"), {{1, 2, 3, 4}}, 0.1, 0.0, 0.0), TypeError);
  EXPECT_THROW(db_->add_detection({"AB"}, {90}, json::object(), 0.1, 0.0, 0.0), TypeError);
  // The byte c3 opens a two-byte character that is cut off. The table has no row 1, so the throw
  // shows that the text is checked even when no row would change.
  EXPECT_THROW(db_->update_mmc_data(1, json{{"bad", "\xc3"}}), ValueError);
  EXPECT_EQ(single_value("SELECT count(*) FROM detections"), SqlValue{std::int64_t{0}});
}

TEST_F(DetectionStoreTest, IdsAscendAndAreNeverReused) {
  EXPECT_EQ(add("A"), 1);
  EXPECT_EQ(add("B"), 2);
  // Removes the highest id. Without AUTOINCREMENT, SQLite would hand out 2 again for the next row,
  // and anything that still referred to the old row would then point to a different one.
  EXPECT_TRUE(db_->delete_detection(2));
  EXPECT_EQ(add("C"), 3);
}

TEST_F(DetectionStoreTest, StoredTextsDecodeColumnByColumn) {
  const auto id = add("A");
  // Each column gets a different kind of content, and one that cannot be decoded must not spoil
  // the others. NULL becomes JSON null, and text that does not parse, the empty text included,
  // comes back as a JSON string.
  exec(
      "UPDATE detections SET plates = '[]', confidences = NULL, bboxes = '', "
      "mmc_data = 'not json', detection_confidences = '[0.5, NaN]'");
  const auto record = db_->get_detection(id);
  EXPECT_EQ(record->plates, json::array());
  EXPECT_TRUE(record->confidences.is_null());
  EXPECT_EQ(record->bboxes, json(""));
  EXPECT_EQ(record->mmc_data, json("not json"));
  // NaN is not standard JSON, yet it is read as a number here. The size is asserted first because
  // the next line indexes the list.
  ASSERT_EQ(record->detection_confidences.size(), 2U);
  EXPECT_TRUE(std::isnan(record->detection_confidences[1].get<double>()));
}

TEST_F(DetectionStoreTest, HistoryIsNewestFirstWithPagingAndTextDateBounds) {
  // P1 lies one microsecond before midnight and P2 exactly on it, so the day bounds are tested at
  // their edge.
  const std::vector<std::pair<std::string, std::string>> rows{{"P1", "2024-04-30T23:59:59.999999"},
                                                              {"P2", "2024-05-01T00:00:00"},
                                                              {"P3", "2024-05-01T12:30:00.5"},
                                                              {"P4", "2024-05-02T08:00:00"}};
  for (const auto& [plate, time] : rows) stamp(add(plate), time);

  // A bound of nullopt means no bound.
  struct Case {
    std::int64_t limit;
    std::int64_t offset;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::vector<std::string> expected;
  };
  // Limit 2 with offset 1 skips P4 and gives P3 and P2. A limit of -1 means no limit, and a
  // negative offset counts as 0. Bounds are compared as text: 2024-05-01 sorts before
  // 2024-05-01T00:00:00, so as the upper bound it excludes P2. An exact stamp as the upper bound
  // is included, which is why P3 appears. Empty bounds filter nothing.
  const std::vector<Case> cases{
      {100, 0, std::nullopt, std::nullopt, {"P4", "P3", "P2", "P1"}},
      {2, 1, std::nullopt, std::nullopt, {"P3", "P2"}},
      {0, 0, std::nullopt, std::nullopt, {}},
      {10, 4, std::nullopt, std::nullopt, {}},
      {-1, -5, std::nullopt, std::nullopt, {"P4", "P3", "P2", "P1"}},
      // A bare date as the lower bound takes in that day; as the upper bound it leaves it out.
      {100, 0, "2024-05-01", std::nullopt, {"P4", "P3", "P2"}},
      {100, 0, std::nullopt, "2024-05-01", {"P1"}},
      {100, 0, "2024-05-01", "2024-05-01T12:30:00.5", {"P3", "P2"}},
      {100, 0, "", "", {"P4", "P3", "P2", "P1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plates_of(db_->get_history(c.limit, c.offset, c.from, c.to)), c.expected)
        << "limit " << c.limit << " offset " << c.offset << " from " << c.from.value_or("-")
        << " to " << c.to.value_or("-");
  }
}

TEST_F(DetectionStoreTest, HistoryPagesFollowTimeAndIdAndIgnoreRowsStoredMeanwhile) {
  // P2 and P3 share a time stamp: the higher id comes first, and a page boundary between
  // them loses neither.
  const std::vector<std::pair<std::string, std::string>> rows{{"P1", "2024-05-01T00:00:00"},
                                                              {"P2", "2024-05-02T00:00:00"},
                                                              {"P3", "2024-05-02T00:00:00"},
                                                              {"P4", "2024-05-03T00:00:00"}};
  for (const auto& [plate, time] : rows) stamp(add(plate), time);

  std::vector<std::string> seen;
  // An empty cursor asks for the first page.
  std::optional<HistoryCursor> after;
  // Three rounds are enough: P4 and P3, then P2 and P1, then an empty page. The cap of ten keeps a
  // cursor that does not advance from looping forever.
  for (int page = 0; page < 10; ++page) {
    const auto records = db_->get_history_page(2, after);
    if (records.empty()) break;
    for (const auto& p : plates_of(records)) seen.push_back(p);
    // The cursor needs both parts. After P3 the time stamp alone could not tell whether P2, stored
    // with the same stamp, had already been returned.
    after = HistoryCursor{records.back().timestamp, records.back().id};
    if (page == 0) add("NEW");  // newer than every page still to come
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"P4", "P3", "P2", "P1"}));
  // Without a cursor, reading starts again from the top, so the row added during the paging shows
  // up now.
  EXPECT_EQ(plates_of(db_->get_history_page(3)), (std::vector<std::string>{"NEW", "P4", "P3"}));
}

TEST_F(DetectionStoreTest, UpdatesAndDeletesReportWhatTheyChanged) {
  const auto id = add("A");
  db_->update_image_paths(id, "a.jpg", "a_thumb.jpg");
  // The second update replaces the whole value; nothing of the first one is merged in.
  db_->update_mmc_data(id, json{{"meta", {{"mmc_request_id", "first"}}}});
  db_->update_mmc_data(id, json{{"per_plate", json::array()}});
  auto record = db_->get_detection(id);
  EXPECT_EQ(record->image_path, "a.jpg");
  EXPECT_EQ(record->thumbnail_path, "a_thumb.jpg");
  EXPECT_EQ(record->mmc_data, (json{{"per_plate", json::array()}}));
  // Passing nullopt clears a stored path instead of leaving it unchanged.
  db_->update_image_paths(id, std::nullopt, std::nullopt);
  EXPECT_EQ(db_->get_detection(id)->image_path, std::nullopt);

  // A missing row is no error.
  EXPECT_EQ(db_->get_detection(999), std::nullopt);
  EXPECT_FALSE(db_->delete_detection(999));
  db_->update_image_paths(999, "x.jpg", "y.jpg");
  db_->update_mmc_data(999, json::object());
  // Shows that the updates for id 999 did not create a row either.
  EXPECT_EQ(single_value("SELECT count(*) FROM detections WHERE image_path = 'x.jpg' OR "
                         "mmc_data = '{}'"),
            SqlValue{std::int64_t{0}});

  for (int i = 0; i < 5; ++i) add("B");  // ids 2..6
  // The result counts rows removed, not ids passed: 5 is listed twice and 999 does not exist, so
  // it is 1.
  EXPECT_EQ(db_->delete_detections({5, 5, 999}), 1);
  EXPECT_EQ(db_->delete_detections({}), 0);
  EXPECT_TRUE(db_->delete_detection(id));
  EXPECT_EQ(db_->delete_detections({2, 3, 4, 6}), 4);
  EXPECT_EQ(single_value("SELECT count(*) FROM detections"), SqlValue{std::int64_t{0}});
}

TEST_F(DetectionStoreTest, DeletingMoreIdsThanOneStatementBindsCountsThemAll) {
  // The table starts empty, so the 40000 rows get the ids 1 to 40000. SQLite's default limit is
  // 32766 bound values per statement, which one DELETE for the whole list would exceed.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
      "INSERT INTO detections (timestamp, plates) SELECT '2024-01-01', '[\"X\"]' FROM n");
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 40000; ++i) ids.push_back(i);
  // The repeated 1 stands far from the first one, so it must not be counted again even if the two
  // fall into different statements.
  ids.push_back(1);  // repeated ids count once

  // A failure in a later part of the list rolls back the earlier parts too.
  exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON detections WHEN old.id = 39000 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Id 39000 sits near the end of the list. All 40000 rows must still be there afterwards, which
  // requires one transaction around the whole deletion.
  EXPECT_THROW(db_->delete_detections(ids), DatabaseError);
  EXPECT_EQ(single_value("SELECT count(*) FROM detections"), SqlValue{std::int64_t{40000}});

  exec("DROP TRIGGER refuse");
  EXPECT_EQ(db_->delete_detections(ids), 40000);
}

TEST_F(DetectionStoreTest, FailedWriteIsRolledBackAndTheStoreStaysUsable) {
  const auto id = add("A");
  // The trigger fires after the row has been changed, so the old path can only come back through a
  // rollback.
  exec(
      "CREATE TRIGGER refuse AFTER UPDATE OF image_path ON detections "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  try {
    db_->update_image_paths(id, "a.jpg", "t.jpg");
    FAIL() << "the trigger did not fire";
  } catch (const DatabaseError& error) {
    // The text given to RAISE arrives unchanged as the exception's message.
    EXPECT_STREQ(error.what(), "refused");
  }
  EXPECT_EQ(db_->get_detection(id)->image_path, std::nullopt);
  // A transaction left open by the failure would get in the way of this write.
  EXPECT_EQ(add("B"), 2);
}

TEST_F(DetectionStoreTest, ConcurrentAddsFromEightThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  // The outer vector has its full size before the threads start and each thread appends only to
  // its own inner list, so no lock is needed.
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([this, t, &ids] {
      ANPRDatabase db(db_file());  // a store per thread, as several owners would have
      for (int i = 0; i < kPerThread; ++i) {
        const std::string plate = "T" + std::to_string(t) + "-" + std::to_string(i);
        // Even rounds use the thread's own store and odd rounds the shared one, so both separate
        // connections and one store used by several threads are put under load.
        ids[static_cast<std::size_t>(t)].push_back(
            (i % 2 == 0 ? db : *db_).add_detection({plate}, {90}, {{1, 2, 3, 4}}, 0.1, 0, 0));
      }
    });
  }
  // The id lists may be read only after every thread has finished.
  for (auto& thread : threads) thread.join();

  std::set<std::int64_t> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(single_value("SELECT count(*) FROM detections"),
            SqlValue{std::int64_t{kThreads * kPerThread}});
  // Every plate text is unique, so 400 distinct texts show that no row took over the content of
  // another.
  EXPECT_EQ(single_value("SELECT count(DISTINCT plates) FROM detections"),
            SqlValue{std::int64_t{kThreads * kPerThread}});
}

}  // namespace
}  // namespace tavrin
