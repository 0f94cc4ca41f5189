/*
 * Exercises the alert side of the store without a server. Alerts are added directly, then listed,
 * counted, marked as read and grouped by the recognition they belong to. An alert refers to its
 * detection by number only, so it may name one that never existed and outlives one that is
 * deleted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/anpr_database.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using testing::StoreTest;

class AlertsTest : public StoreTest {
 protected:
  // The base class is set up first, and only then is the database opened on the file it provides.
  void SetUp() override {
    StoreTest::SetUp();
    db_ = std::make_unique<ANPRDatabase>(db_file());
  }

  std::vector<std::int64_t> ids(const std::vector<AlertRecord>& alerts) const {
    std::vector<std::int64_t> out;
    for (const auto& alert : alerts) out.push_back(alert.id);
    return out;
  }

  std::unique_ptr<ANPRDatabase> db_;
};

TEST_F(AlertsTest, AlertsAreStoredAsPassedAndListedNewestFirst) {
  EXPECT_EQ(db_->add_alert("AB123", "Red car", 0, 87.0), 1);
  EXPECT_EQ(db_->add_alert("XY9", "", 12345, 55.5), 2);  // no such detection: not enforced
  EXPECT_EQ(db_->add_alert("CD4", "van", 7, 90.0), 3);
  // Gives id 1 the date 2024-05-03 and id 3 2024-05-01, the reverse of insertion, so the listing
  // must sort by time and not by id.
  exec("UPDATE alerts SET timestamp = '2024-05-0' || (4 - id)");  // 1 newest, 3 oldest

  const auto alerts = db_->get_alerts();
  EXPECT_EQ(ids(alerts), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(json(alerts[0]).dump(),
            R"({"id":1,"timestamp":"2024-05-03","plate":"AB123","watchlist_label":"Red car",)"
            R"("note":"","detection_id":0,"confidence":87.0,"is_read":0})");
  EXPECT_EQ(ids(db_->get_alerts(2)), (std::vector<std::int64_t>{1, 2}));
  // A limit of 0 lists nothing, while a negative one means no limit.
  EXPECT_TRUE(db_->get_alerts(0).empty());
  EXPECT_EQ(db_->get_alerts(-1).size(), 3U);
}

TEST_F(AlertsTest, CountsAndMarkingRead) {
  EXPECT_EQ(db_->get_alert_count(), 0);
  EXPECT_EQ(db_->mark_alerts_read(), 0);
  db_->add_alert("A1", "x", 1, 90.0);
  db_->add_alert("A2", "x", 1, 90.0);
  EXPECT_EQ(db_->get_alert_count(), 2);
  EXPECT_EQ(db_->mark_alerts_read(), 2);
  db_->add_alert("A3", "x", 2, 90.0);
  // The default counts unread alerts only, here A3; passing false counts all three. Marking
  // returns just the alerts it changed, so a repeat gives 0.
  EXPECT_EQ(db_->get_alert_count(), 1);
  EXPECT_EQ(db_->get_alert_count(false), 3);
  EXPECT_EQ(db_->mark_alerts_read(), 1);
  EXPECT_EQ(db_->mark_alerts_read(), 0);
  EXPECT_EQ(db_->get_alert_count(), 0);
  EXPECT_EQ(db_->get_alerts(1)[0].is_read, 1);
}

TEST_F(AlertsTest, AlertsGroupByRecognitionInOrderOfFirstOccurrence) {
  const auto detection = db_->add_detection({"AB1"}, {90}, {{1, 2, 3, 4}}, 0.1, 0.0, 0.0);
  db_->add_alert("A", "a", 5, 90.0);              // 1
  db_->add_alert("B", "b", 0, 80.0);              // 2
  db_->add_alert("C", "c", 5, 70.0);              // 3
  db_->add_alert("D", "d", detection, 60.0);      // 4
  EXPECT_TRUE(db_->delete_detection(detection));  // its alert stays

  // Groups follow the alerts, not the request: 5 comes first because alert 1 belongs to it. The
  // repeated 5 yields one group, and 99, without alerts, yields none.
  const auto grouped = db_->get_alerts_for_detections({detection, 0, 99, 5, 5});
  ASSERT_EQ(grouped.size(), 3U);
  EXPECT_EQ(grouped[0].first, 5);
  EXPECT_EQ(ids(grouped[0].second), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(grouped[1].first, 0);
  EXPECT_EQ(ids(grouped[1].second), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(grouped[2].first, detection);
  EXPECT_EQ(ids(grouped[2].second), (std::vector<std::int64_t>{4}));

  EXPECT_TRUE(db_->get_alerts_for_detections({42, 43}).empty());
}

}  // namespace
}  // namespace tavrin
