/*
 * Turns a region token into an internal region code by way of one constant table and a hash index
 * over it. The table holds one row for each accepted spelling, so several aliases can share a
 * code: "de", "germany" and "deutschland" all give "eude". find_region_code fills the index from
 * the rows on its first call and afterwards only reads it. Table and index share the same string
 * literals, so no text is copied. The row count must equal kRegionMappingSize: a surplus row fails
 * to compile, while a missing one leaves an empty entry that the index takes in.
 */
#include "recognition/region_mapping.hpp"

#include <string_view>
#include <unordered_map>

namespace tavrin {

// Keys are entered in token form: "sa_group" is written "sagroup".
// clang-format off
const std::array<RegionMappingEntry, kRegionMappingSize> REGION_MAPPING = {{
    // Universal, coarse and group targets, target by target.
    {"eup", "euplus"}, {"euplus", "euplus"}, {"europe", "euplus"}, {"european", "euplus"},
    {"europeplus", "euplus"},
    {"eu", "eu"},
    {"asia", "asia"},
    {"africa", "africa"},
    {"oceania", "oceania"},
    {"ussr", "exussr"}, {"exussr", "exussr"},
    {"southamerica", "southamerica"}, {"sagroup", "southamerica"},
    {"latinamerica", "southamerica"},
    {"na", "na"}, {"northamerica", "na"}, {"northamerican", "na"},
    {"kr", "korea"}, {"korea", "korea"}, {"korean", "korea"}, {"southkorea", "korea"},
    {"korearepublic", "korea"}, {"kor", "korea"}, {"krkr", "korea"},
    {"cn", "china"}, {"china", "china"}, {"chinese", "china"}, {"chinacn", "china"},
    {"chn", "china"},
    {"jp", "japan"}, {"japan", "japan"}, {"japanese", "japan"}, {"jpn", "japan"},
    {"univ", "univ"}, {"universal", "univ"}, {"all", "univ"}, {"global", "univ"},
    {"world", "univ"},
    // Europe: country codes, then names.
    {"ad", "euad"}, {"al", "eual"}, {"at", "euat"}, {"ax", "euax"}, {"ba", "euba"},
    {"be", "eube"}, {"bg", "eubg"}, {"ch", "euch"}, {"cy", "eucy"}, {"cz", "eucz"},
    {"de", "eude"}, {"dk", "eudk"}, {"es", "eues"}, {"fi", "eufi"}, {"fr", "eufr"},
    {"gr", "eugr"}, {"hr", "euhr"}, {"hu", "euhu"}, {"ie", "euie"}, {"is", "euis"},
    {"it", "euit"}, {"li", "euli"}, {"lu", "eulu"}, {"mc", "eumc"}, {"me", "eume"},
    {"mk", "eumk"}, {"mt", "eumt"}, {"nl", "eunl"}, {"no", "euno"}, {"pl", "eupl"},
    {"pt", "eupt"}, {"ro", "euro"}, {"rs", "eurs"}, {"se", "euse"}, {"si", "eusi"},
    {"sk", "eusk"}, {"sm", "eusm"},
    {"andorra", "euad"}, {"albania", "eual"}, {"austria", "euat"}, {"aland", "euax"},
    {"bosnia", "euba"}, {"bosniaandherzegovina", "euba"}, {"belgium", "eube"},
    {"bulgaria", "eubg"}, {"switzerland", "euch"}, {"cyprus", "eucy"}, {"czechrepublic", "eucz"},
    {"czechia", "eucz"}, {"germany", "eude"}, {"deutschland", "eude"}, {"denmark", "eudk"},
    {"spain", "eues"}, {"finland", "eufi"}, {"france", "eufr"}, {"greece", "eugr"},
    {"croatia", "euhr"}, {"hungary", "euhu"}, {"ireland", "euie"}, {"iceland", "euis"},
    {"italy", "euit"}, {"liechtenstein", "euli"}, {"luxembourg", "eulu"}, {"monaco", "eumc"},
    {"montenegro", "eume"}, {"macedonia", "eumk"}, {"northmacedonia", "eumk"}, {"malta", "eumt"},
    {"netherlands", "eunl"}, {"norway", "euno"}, {"poland", "eupl"}, {"portugal", "eupt"},
    {"romania", "euro"}, {"serbia", "eurs"}, {"sweden", "euse"}, {"slovenia", "eusi"},
    {"slovakia", "eusk"}, {"sanmarino", "eusm"},
    // Former USSR: country codes, then names.
    {"am", "exussram"}, {"az", "exussraz"}, {"by", "exussrby"}, {"ee", "exussree"},
    {"ge", "exussrge"}, {"kg", "exussrkg"}, {"kz", "exussrkz"}, {"lt", "exussrlt"},
    {"lv", "exussrlv"}, {"md", "exussrmd"}, {"ru", "exussrru"}, {"su", "exussrsu"},
    {"tj", "exussrtj"}, {"ua", "exussrua"}, {"uz", "exussruz"},
    {"armenia", "exussram"}, {"azerbaijan", "exussraz"}, {"belarus", "exussrby"},
    {"estonia", "exussree"}, {"georgia", "exussrge"}, {"kyrgyzstan", "exussrkg"},
    {"kazakhstan", "exussrkz"}, {"lithuania", "exussrlt"}, {"latvia", "exussrlv"},
    {"moldova", "exussrmd"}, {"russia", "exussrru"}, {"rus", "exussrru"},
    {"tajikistan", "exussrtj"}, {"ukraine", "exussrua"}, {"uzbekistan", "exussruz"},
    // Asia: country codes, then names.
    {"ae", "asiaae"}, {"bh", "asiabh"}, {"id", "asiaid"}, {"il", "asiail"}, {"iq", "asiaiq"},
    {"ir", "asiair"}, {"kh", "asiakh"}, {"la", "asiala"}, {"mn", "asiamn"}, {"my", "asiamy"},
    {"ps", "asiaps"}, {"qa", "asiaqa"}, {"sa", "asiasa"}, {"sg", "asiasg"}, {"th", "asiath"},
    {"tr", "asiatr"}, {"vn", "asiavn"},
    {"uae", "asiaae"}, {"unitedarabemirates", "asiaae"}, {"bahrain", "asiabh"},
    {"indonesia", "asiaid"}, {"israel", "asiail"}, {"iraq", "asiaiq"}, {"iran", "asiair"},
    {"cambodia", "asiakh"}, {"laos", "asiala"}, {"mongolia", "asiamn"}, {"malaysia", "asiamy"},
    {"palestine", "asiaps"}, {"qatar", "asiaqa"}, {"saudiarabia", "asiasa"},
    {"singapore", "asiasg"}, {"thailand", "asiath"}, {"turkey", "asiatr"}, {"turkiye", "asiatr"},
    {"vietnam", "asiavn"},
    // Africa: country codes, then names.
    {"eg", "africaeg"}, {"ma", "africama"},
    {"egypt", "africaeg"}, {"morocco", "africama"},
    // Oceania: country codes, then names.
    {"au", "oceaniaau"}, {"nz", "oceanianz"},
    {"australia", "oceaniaau"}, {"newzealand", "oceanianz"},
    // United Kingdom and Crown dependencies: every key of "ukuk", then country codes, then names.
    {"gb", "ukuk"}, {"uk", "ukuk"}, {"unitedkingdom", "ukuk"}, {"britain", "ukuk"},
    {"greatbritain", "ukuk"},
    {"gg", "ukgg"}, {"gi", "ukgi"}, {"je", "ukje"},
    {"guernsey", "ukgg"}, {"gibraltar", "ukgi"}, {"jersey", "ukje"},
    // North America: row by row.
    {"us", "northamericaus"}, {"usa", "northamericaus"}, {"unitedstates", "northamericaus"},
    {"america", "northamericaus"},
    {"ca", "northamericaca"}, {"canada", "northamericaca"},
    {"mx", "northamericamx"}, {"mexico", "northamericamx"},
    // South America: country codes, then names.
    {"ar", "southamericaar"}, {"br", "southamericabr"},
    {"argentina", "southamericaar"}, {"brazil", "southamericabr"},
    // China: row by row.
    {"hk", "chinahk"}, {"hongkong", "chinahk"},
}};
// clang-format on

namespace regions {

// The match is exact, so the token must already be folded: "euplus" is found, but "EU+" and
// "Germany" are not. Codes are not keys in general: "korea" maps to itself, whereas "eude" has no
// row and gives nothing. Short keys need care, since "sa" is the country code that gives "asiasa",
// while "southamerica" is reached through "sagroup". The result does not refer to the caller's
// token, which may be destroyed after the call.
std::optional<std::string_view> find_region_code(std::string_view token) {
  // Built once, on first use; the views point into the constant table.
  static const std::unordered_map<std::string_view, std::string_view> index = [] {
    // Keys hash and compare by their characters, not their addresses, so a token held in some
    // other buffer still finds its row.
    std::unordered_map<std::string_view, std::string_view> built;
    // Makes room for all 215 rows up front, so filling the map causes no rehash.
    built.reserve(REGION_MAPPING.size());
    // emplace leaves an existing key alone: if an alias appeared twice, the earlier row would win
    // without any error, so a new alias takes effect only if the table does not hold it yet.
    for (const auto& entry : REGION_MAPPING) built.emplace(entry.alias, entry.code);
    // Initialising a static local is thread-safe: concurrent first callers wait for one build, and
    // if it throws, the next call tries again.
    return built;
  }();
  // Only const lookups happen from here on, so callers need no lock.
  const auto found = index.find(token);
  if (found == index.end()) return std::nullopt;
  // The view refers to a string literal and so stays valid until the program ends.
  return found->second;
}

}  // namespace regions
}  // namespace tavrin
