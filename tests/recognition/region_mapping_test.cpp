// The reader's region table, checked key by key against the rows it is written from.
#include "recognition/region_mapping.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "recognition/region_resolution.hpp"

namespace {

// Rebuilds the expected region table from grouped rows and compares it, entry by entry and in
// order, with tavrin::REGION_MAPPING. The rows sit in kBlocks, each block with its own entry
// order; expected_entries flattens them into pairs of alias and code, and token_form brings a key
// to the spelling the table stores. The second test works from the table alone and checks that its
// keys are distinct, already normalised and found by the lookup. A key added to the table
// therefore needs the same key at the matching place in kBlocks, and a new total in the second
// test.
struct Row {
  std::string code;
  std::vector<std::string> keys;
};

// How a block of rows is entered into the table.
enum class Order {
  kRowByRow,        // each row's keys in turn
  // The africa block, with rows eg, egypt and ma, morocco, gives eg, ma, egypt, morocco; kRowByRow
  // would give eg, egypt, ma, morocco.
  kCodesThenNames,  // every two-letter key in row order, then every longer key in row order
  // The uk block gives gb, uk, unitedkingdom, britain, greatbritain, then gg, gi, je, then
  // guernsey, gibraltar, jersey.
  kFirstRowThenCodesThenNames,  // the first row whole, then the rest as kCodesThenNames
};

struct Block {
  Order order;
  std::vector<Row> rows;
};

// The table as rows of code and keys, in the order of the region catalogue.
// clang-format off
const std::vector<Block> kBlocks = {
  {Order::kRowByRow, {
    {"euplus", {"eup", "euplus", "europe", "european", "europeplus"}},
    {"eu", {"eu"}},
    {"asia", {"asia"}},
    {"africa", {"africa"}},
    {"oceania", {"oceania"}},
    {"exussr", {"ussr", "exussr"}},
    {"southamerica", {"southamerica", "sa_group", "latinamerica"}},
    {"na", {"na", "northamerica", "northamerican"}},
    {"korea", {"kr", "korea", "korean", "southkorea", "korearepublic", "kor", "krkr"}},
    {"china", {"cn", "china", "chinese", "chinacn", "chn"}},
    {"japan", {"jp", "japan", "japanese", "jpn"}},
    {"univ", {"univ", "universal", "all", "global", "world"}},
  }},
  {Order::kCodesThenNames, {  // eu
    {"euad", {"ad", "andorra"}},
    {"eual", {"al", "albania"}},
    {"euat", {"at", "austria"}},
    {"euax", {"ax", "aland"}},
    {"euba", {"ba", "bosnia", "bosniaandherzegovina"}},
    {"eube", {"be", "belgium"}},
    {"eubg", {"bg", "bulgaria"}},
    {"euch", {"ch", "switzerland"}},
    {"eucy", {"cy", "cyprus"}},
    {"eucz", {"cz", "czechrepublic", "czechia"}},
    {"eude", {"de", "germany", "deutschland"}},
    {"eudk", {"dk", "denmark"}},
    {"eues", {"es", "spain"}},
    {"eufi", {"fi", "finland"}},
    {"eufr", {"fr", "france"}},
    {"eugr", {"gr", "greece"}},
    {"euhr", {"hr", "croatia"}},
    {"euhu", {"hu", "hungary"}},
    {"euie", {"ie", "ireland"}},
    {"euis", {"is", "iceland"}},
    {"euit", {"it", "italy"}},
    {"euli", {"li", "liechtenstein"}},
    {"eulu", {"lu", "luxembourg"}},
    {"eumc", {"mc", "monaco"}},
    {"eume", {"me", "montenegro"}},
    {"eumk", {"mk", "macedonia", "northmacedonia"}},
    {"eumt", {"mt", "malta"}},
    {"eunl", {"nl", "netherlands"}},
    {"euno", {"no", "norway"}},
    {"eupl", {"pl", "poland"}},
    {"eupt", {"pt", "portugal"}},
    {"euro", {"ro", "romania"}},
    {"eurs", {"rs", "serbia"}},
    {"euse", {"se", "sweden"}},
    {"eusi", {"si", "slovenia"}},
    {"eusk", {"sk", "slovakia"}},
    {"eusm", {"sm", "sanmarino"}},
  }},
  {Order::kCodesThenNames, {  // exussr
    {"exussram", {"am", "armenia"}},
    {"exussraz", {"az", "azerbaijan"}},
    {"exussrby", {"by", "belarus"}},
    {"exussree", {"ee", "estonia"}},
    {"exussrge", {"ge", "georgia"}},
    {"exussrkg", {"kg", "kyrgyzstan"}},
    {"exussrkz", {"kz", "kazakhstan"}},
    {"exussrlt", {"lt", "lithuania"}},
    {"exussrlv", {"lv", "latvia"}},
    {"exussrmd", {"md", "moldova"}},
    {"exussrru", {"ru", "russia", "rus"}},
    {"exussrsu", {"su"}},
    {"exussrtj", {"tj", "tajikistan"}},
    {"exussrua", {"ua", "ukraine"}},
    {"exussruz", {"uz", "uzbekistan"}},
  }},
  {Order::kCodesThenNames, {  // asia
    {"asiaae", {"ae", "uae", "unitedarabemirates"}},
    {"asiabh", {"bh", "bahrain"}},
    {"asiaid", {"id", "indonesia"}},
    {"asiail", {"il", "israel"}},
    {"asiaiq", {"iq", "iraq"}},
    {"asiair", {"ir", "iran"}},
    {"asiakh", {"kh", "cambodia"}},
    {"asiala", {"la", "laos"}},
    {"asiamn", {"mn", "mongolia"}},
    {"asiamy", {"my", "malaysia"}},
    {"asiaps", {"ps", "palestine"}},
    {"asiaqa", {"qa", "qatar"}},
    {"asiasa", {"sa", "saudiarabia"}},
    {"asiasg", {"sg", "singapore"}},
    {"asiath", {"th", "thailand"}},
    {"asiatr", {"tr", "turkey", "turkiye"}},
    {"asiavn", {"vn", "vietnam"}},
  }},
  {Order::kCodesThenNames, {  // africa
    {"africaeg", {"eg", "egypt"}},
    {"africama", {"ma", "morocco"}},
  }},
  {Order::kCodesThenNames, {  // oceania
    {"oceaniaau", {"au", "australia"}},
    {"oceanianz", {"nz", "newzealand"}},
  }},
  {Order::kFirstRowThenCodesThenNames, {  // uk
    {"ukuk", {"gb", "uk", "unitedkingdom", "britain", "greatbritain"}},
    {"ukgg", {"gg", "guernsey"}},
    {"ukgi", {"gi", "gibraltar"}},
    {"ukje", {"je", "jersey"}},
  }},
  {Order::kRowByRow, {  // northamerica
    {"northamericaus", {"us", "usa", "unitedstates", "america"}},
    {"northamericaca", {"ca", "canada"}},
    {"northamericamx", {"mx", "mexico"}},
  }},
  {Order::kCodesThenNames, {  // southamerica
    {"southamericaar", {"ar", "argentina"}},
    {"southamericabr", {"br", "brazil"}},
  }},
  {Order::kRowByRow, {  // china
    {"chinahk", {"hk", "hongkong"}},
  }},
};
// clang-format on

void append_keys(const Row& row, bool two_letter, std::vector<tavrin::RegionMappingEntry>& out) {
  for (const auto& key : row.keys) {
    // Only a length of exactly two counts as a code, so three-letter keys such as "uae" and "rus"
    // go with the names. One call with true and one with false together enter each key of a row
    // once.
    if ((key.size() == 2) == two_letter) out.push_back({key, row.code});
  }
}

std::vector<tavrin::RegionMappingEntry> expected_entries() {
  std::vector<tavrin::RegionMappingEntry> out;
  for (const auto& block : kBlocks) {
    // The first row not yet entered. Both passes at the end of the loop start here, so rows
    // already entered whole are not entered again; under kCodesThenNames it stays at the first
    // row.
    auto rest = block.rows.begin();
    if (block.order != Order::kCodesThenNames) {
      // The step to rest + 1 needs a block with at least one row. Under kRowByRow the loop runs to
      // the end and leaves nothing for the two passes below.
      const auto whole_rows = block.order == Order::kRowByRow ? block.rows.end() : rest + 1;
      for (; rest != whole_rows; ++rest) {
        for (const auto& key : rest->keys) out.push_back({key, rest->code});
      }
    }
    for (auto it = rest; it != block.rows.end(); ++it) append_keys(*it, true, out);
    // This has to be a loop of its own: calling append_keys twice per row in the loop above would
    // put the names of one row before the code of the next.
    for (auto it = rest; it != block.rows.end(); ++it) append_keys(*it, false, out);
  }
  return out;
}

// Turns "sa_group" into "sagroup", the spelling under which the table holds it; keys without an
// underscore come back unchanged.
std::string token_form(std::string_view key) {
  std::string token(key);
  std::erase(token, '_');  // "sa_group" is the one key written with a separator
  return token;
}

TEST(RegionMapping, HoldsEveryKeyInCatalogueOrder) {
  const auto expected = expected_entries();
  // A fatal check, because the loop indexes both tables with the same i and would run past the
  // shorter one if the sizes differed.
  ASSERT_EQ(expected.size(), tavrin::REGION_MAPPING.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Adds the position and the key to a failure of either check below. One missing or moved entry
    // shifts those after it, so the first entry reported is the one to look at.
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + std::string(expected[i].alias));
    EXPECT_EQ(tavrin::REGION_MAPPING[i].alias, token_form(expected[i].alias));
    EXPECT_EQ(tavrin::REGION_MAPPING[i].code, expected[i].code);
  }
}

TEST(RegionMapping, KeysAreDistinctTokensAndTargetsAreTheNinetyFiveCodes) {
  std::set<std::string_view> keys;
  std::set<std::string_view> codes;
  for (const auto& [alias, code] : tavrin::REGION_MAPPING) {
    // insert reports false for a key that is already in the set. A repeat with another code would
    // also fail the lookup below, which can return only one of the two codes.
    EXPECT_TRUE(keys.insert(alias).second) << "repeated key " << alias;
    // A key must be its own normalised form. One with a capital or an underscore could not be
    // equal to a normalised name, so no request would reach it.
    EXPECT_EQ(tavrin::regions::detail::normalize_region_token(alias), alias);
    EXPECT_EQ(tavrin::regions::find_region_code(alias), code);
    codes.insert(code);
  }
  EXPECT_EQ(keys.size(), 215U);
  EXPECT_EQ(codes.size(), 95U);
  EXPECT_FALSE(codes.contains("uk")) << "the uk group is only built from a model's mappings";
  // The lookup takes its argument as it stands: the table has "sagroup", and the underscore is
  // removed by normalising, not here.
  EXPECT_EQ(tavrin::regions::find_region_code("sa_group"), std::nullopt);
  // "eude" is a target and not a key, so the lookup finds nothing for it.
  EXPECT_EQ(tavrin::regions::find_region_code("eude"), std::nullopt);
}

}  // namespace
