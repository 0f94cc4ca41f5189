/*
 * Checks how watchlist entries are normalised, stored, listed, removed and matched against
 * detected plate texts. Entries go in through the store, which numbers them from 1 in each test's
 * fresh file, and the expected matches name them by those ids. The matches() helper flattens each
 * result to one line of text, so a single comparison covers which entries matched and in what
 * order. The normalising functions are also called directly, without a store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "store/anpr_database.hpp"
#include "store/watchlist_match.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using json = nlohmann::ordered_json;
using testing::StoreTest;

class WatchlistTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = std::make_unique<ANPRDatabase>(db_file());
  }

  // "detected -> entry plate #id" per match.
  std::vector<std::string> matches(const std::vector<std::string>& detected) const {
    // The order is kept as returned, since the order of matches is part of what the tests check.
    std::vector<std::string> out;
    for (const auto& m : db_->check_watchlist(detected)) {
      out.push_back(m.detected_plate + " -> " + m.watchlist_plate + " #" +
                    std::to_string(m.watchlist_id));
    }
    return out;
  }

  std::unique_ptr<ANPRDatabase> db_;
};

TEST(WatchlistNormalisation, UpperCasesAndDropsOnlyBlanksAndHyphens) {
  // A hex escape swallows every hex digit after it, so literals are split where a letter such as
  // "e" or a digit follows the escaped bytes.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ab-12 c", "AB12C"},
      {" ab 12c ", "AB12C"},
      {"AB.12", "AB.12"},
      {"AB\t12", "AB\t12"},
      {"- -", ""},
      {"stra\xc3\x9f"
       "e",
       "STRASSE"},  // full mapping: sharp s to SS
      {"\xea\xb0\x80\xeb\x82\x98 1234",
       "\xea\xb0\x80\xeb\x82\x98"
       "1234"},  // Hangul has no case
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},
  };
  for (const auto& [text, normalised] : cases) {
    EXPECT_EQ(store::detail::normalize_plate(text), normalised) << text;
  }
  // Only the ends are stripped, here of an ideographic space, a tab, a no-break space and a
  // control character; the inner blank stays.
  EXPECT_EQ(store::detail::strip_whitespace("\xe3\x80\x80 AB 1\t\xc2\xa0\x1f"), "AB 1");
  // The last byte opens a two-byte UTF-8 sequence that never ends, which must raise an error
  // rather than pass through.
  EXPECT_THROW((void)store::detail::upper_case("AB\xc3"), ValueError);
}

TEST_F(WatchlistTest, EntriesAreStoredTrimmedAndListedNewestFirst) {
  const auto first = db_->add_watchlist(" ab-12 c ", "Red car ");
  const auto second = db_->add_watchlist(
      "stra\xc3\x9f"
      "e");
  // Gives entry 1 the date 2024-01-01 and entry 2 the date 2024-01-02, so the listing order and
  // the dumped text do not depend on when the test runs.
  exec("UPDATE watchlist SET created_at = '2024-01-0' || id");
  const auto entries = db_->get_watchlist();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].id, second);
  EXPECT_EQ(entries[0].plate, "STRASSE");
  EXPECT_EQ(entries[0].label, "");
  // The stored plate is trimmed and upper-cased but keeps its hyphen and inner blank; those are
  // dropped only for matching.
  EXPECT_EQ(json(entries[1]).dump(),
            R"({"id":1,"plate":"AB-12 C","label":"Red car","note":"","created_at":"2024-01-01"})");
  EXPECT_EQ(entries[1].id, first);

  EXPECT_FALSE(db_->remove_watchlist(999));
  EXPECT_TRUE(db_->remove_watchlist(first));
  // The result tells whether an entry was really removed, so a second removal of the same id gives
  // false.
  EXPECT_FALSE(db_->remove_watchlist(first));
  EXPECT_EQ(db_->get_watchlist().size(), 1U);
}

TEST_F(WatchlistTest, MatchRuleOverEntriesAndDetectedTexts) {
  db_->add_watchlist(" ab-12 c ", "Red car ");  // 1: AB-12 C
  db_->add_watchlist("B12");                    // 2
  db_->add_watchlist("AB1234");                 // 3
  db_->add_watchlist("B12");                    // 4: same text again
  db_->add_watchlist(" - ");                    // 5: normalises to nothing
  db_->add_watchlist("AB12");                   // 6

  struct Case {
    std::vector<std::string> detected;
    std::vector<std::string> expected;
  };
  // Two normalised texts match when either contains the other. AB123 contains B12 and AB12 and
  // lies within AB1234, but AB12C neither contains it nor lies within it. Matches come in entry
  // order for each detected text, and a text given twice is answered twice.
  const std::vector<Case> cases{
      {{"ab 12c"},
       {"ab 12c -> AB-12 C #1", "ab 12c -> B12 #2", "ab 12c -> B12 #4", "ab 12c -> AB12 #6"}},
      {{"AB123"}, {"AB123 -> B12 #2", "AB123 -> AB1234 #3", "AB123 -> B12 #4", "AB123 -> AB12 #6"}},
      {{"B123"}, {"B123 -> B12 #2", "B123 -> AB1234 #3", "B123 -> B12 #4"}},
      // An empty text, or one of blanks and hyphens, matches nothing; nor does the entry
      // that normalises to nothing match every text.
      {{""}, {}},
      {{" -"}, {}},
      {{"ZZ9"}, {}},
      // Points and tabs are kept.
      {{"AB.12"}, {}},
      {{"A\tB12"}, {"A\tB12 -> B12 #2", "A\tB12 -> B12 #4"}},
      {{"b12", "b12"},
       {"b12 -> AB-12 C #1", "b12 -> B12 #2", "b12 -> AB1234 #3", "b12 -> B12 #4", "b12 -> AB12 #6",
        "b12 -> AB-12 C #1", "b12 -> B12 #2", "b12 -> AB1234 #3", "b12 -> B12 #4",
        "b12 -> AB12 #6"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.detected), c.expected) << ::testing::PrintToString(c.detected);
  }

  const auto labelled = db_->check_watchlist({"AB12C"});
  ASSERT_FALSE(labelled.empty());
  // The detected text and the entry's plate are reported as given and as stored, not in the
  // normalised form that was compared.
  EXPECT_EQ(json(labelled[0]).dump(),
            R"({"detected_plate":"AB12C","watchlist_plate":"AB-12 C","label":"Red car",)"
            R"("watchlist_id":1})");
}

TEST_F(WatchlistTest, NonAsciiPlatesMatchAcrossCase) {
  db_->add_watchlist("\xea\xb0\x80\xeb\x82\x98 1234");
  db_->add_watchlist(
      "stra\xc3\x9f"
      "e");
  EXPECT_EQ(matches({"\xea\xb0\x80\xeb\x82\x98"
                     "1234"}),
            (std::vector<std::string>{"\xea\xb0\x80\xeb\x82\x98"
                                      "1234 -> "
                                      "\xea\xb0\x80\xeb\x82\x98 1234 #1"}));
  // The entry was already stored as STRASSE, so the lower-case spelling with a double s meets it
  // after upper-casing.
  EXPECT_EQ(matches({"strasse"}), (std::vector<std::string>{"strasse -> STRASSE #2"}));
}

TEST_F(WatchlistTest, EmptyListsOpenNoConnection) {
  // Opening a connection would create the file anew, so its absence at the end shows that none of
  // the three calls opened one.
  std::filesystem::remove(db_file());
  EXPECT_TRUE(db_->check_watchlist({}).empty());
  EXPECT_TRUE(db_->get_alerts_for_detections({}).empty());
  EXPECT_EQ(db_->delete_detections({}), 0);
  EXPECT_FALSE(std::filesystem::exists(db_file()));
}

}  // namespace
}  // namespace tavrin
