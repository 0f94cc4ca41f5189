// Writes that belong together: a StoreTransaction commits all of them or none, and no other
// connection sees any of them before the commit.
#include <gtest/gtest.h>

#include "store/anpr_database.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, TransactionIsInvisibleUntilCommittedThenWhole) {
  ANPRDatabase db(db_file());
  db.add_watchlist("AB123", "stolen");
  {
    auto transaction = db.begin_transaction();
    const auto id = transaction.add_detection({"AB123"}, {95}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
    transaction.update_image_paths(id, "1_full.jpg", "1_thumb.jpg");
    const auto matches = transaction.check_watchlist({"AB123"});
    ASSERT_EQ(matches.size(), 1U);
    transaction.add_alert("AB123", matches.front().label, id, 95);
    transaction.update_mmc_data(id, {{"per_plate", {{{"mmc_make", "Fiat"}}}}});

    // Readers, in this process and on a connection of their own, see nothing yet.
    EXPECT_TRUE(db.get_history().empty());
    EXPECT_EQ(db.get_alert_count(false), 0);
    EXPECT_EQ(single_value("SELECT count(*) FROM detections"), SqlValue{std::int64_t{0}});
    transaction.commit();
  }
  const auto stored = db.get_detection(1);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->image_path, "1_full.jpg");
  EXPECT_EQ(stored->thumbnail_path, "1_thumb.jpg");
  EXPECT_EQ(stored->mmc_data["per_plate"][0]["mmc_make"], "Fiat");
  EXPECT_EQ(db.get_alerts_for_detections({1}).size(), 1U);
}

TEST_F(StoreTest, TransactionLeftWithoutCommitStoresNothingAndFreesTheLock) {
  ANPRDatabase db(db_file());
  {
    auto transaction = db.begin_transaction();
    const auto id = transaction.add_detection({"AB123"}, {95}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
    transaction.update_image_paths(id, "1_full.jpg", "1_thumb.jpg");
    transaction.add_alert("AB123", "", id, 95);
  }
  EXPECT_TRUE(db.get_history().empty());
  EXPECT_EQ(db.get_alert_count(false), 0);
  // The write lock went with it: the next write does not wait.
  EXPECT_EQ(db.add_detection({"CD1"}, {90}, {{1, 2, 3, 4}}, 0.1, 0.0, 0.0), 1);
}

TEST_F(StoreTest, FailureInsideATransactionUndoesItsEarlierWrites) {
  ANPRDatabase db(db_file());
  try {
    auto transaction = db.begin_transaction();
    const auto id = transaction.add_detection({"AB123"}, {95}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
    transaction.update_mmc_data(id, nlohmann::ordered_json{{"bad", "\xc3"}});  // not UTF-8
    transaction.commit();
    FAIL() << "bad text was stored";
  } catch (const ValueError&) {
  }
  EXPECT_TRUE(db.get_history().empty());
}

}  // namespace
}  // namespace tavrin
