/*
 * Maps free-form region names onto six API codes and from there onto the reader's internal codes.
 * A name is first reduced to a key, the key is looked up in an index built from kAliasToApi, and
 * to_internal_region then translates the resulting code through kApiToInternal. Both tables are
 * constant and the index does not change once built, so lookups need no lock. A code added to the
 * alias table also needs a row in the second table, or to_internal_region throws for it.
 */
#include "recognition/region_alias_table.hpp"

#include <array>
#include <unordered_map>

#include "core/errors.hpp"
#include "recognition/name_folding.hpp"

namespace tavrin {
namespace {

// One spelling and its API code. The alias must already be in normalised form, lower case without
// separators, because input is normalised before the lookup but the table is not; an entry such as
// "south-korea" could never match.
struct AliasEntry {
  std::string_view alias;
  std::string_view api_code;
};

struct ApiRegion {
  std::string_view api_code;
  std::string_view internal_code;
};

// API region code to the reader's internal region code.
constexpr std::array<ApiRegion, 6> kApiToInternal = {{
    {"eup", "euplus"},
    {"na", "na"},
    {"kr", "korea"},
    {"cn", "china"},
    {"jp", "japan"},
    {"univ", "univ"},
}};

// Normalised alias to API region code. Every country is sent to one of the six coarse codes;
// each alias is also a key of the reader's REGION_MAPPING.
// clang-format off
constexpr std::array<AliasEntry, 146> kAliasToApi = {{
    // "na".
    {"na", "na"}, {"northamerica", "na"}, {"northamerican", "na"}, {"us", "na"}, {"ca", "na"},
    {"mx", "na"}, {"usa", "na"}, {"unitedstates", "na"}, {"america", "na"}, {"canada", "na"},
    {"mexico", "na"},
    // "kr".
    {"kr", "kr"}, {"korea", "kr"}, {"korean", "kr"}, {"southkorea", "kr"},
    {"korearepublic", "kr"}, {"kor", "kr"}, {"krkr", "kr"},
    // "cn".
    {"cn", "cn"}, {"china", "cn"}, {"chinese", "cn"}, {"chinacn", "cn"},
    // "jp".
    {"jp", "jp"}, {"japan", "jp"}, {"japanese", "jp"},
    // "univ".
    {"univ", "univ"}, {"universal", "univ"}, {"all", "univ"}, {"global", "univ"},
    {"world", "univ"},
    // "eup": region words.
    {"eu", "eup"}, {"eup", "eup"}, {"euplus", "eup"}, {"europe", "eup"}, {"european", "eup"},
    {"europeplus", "eup"}, {"ussr", "eup"}, {"exussr", "eup"}, {"asia", "eup"}, {"africa", "eup"},
    {"oceania", "eup"},
    // "eup": two-letter country codes.
    {"ad", "eup"}, {"al", "eup"}, {"at", "eup"}, {"ba", "eup"}, {"be", "eup"}, {"bg", "eup"},
    {"ch", "eup"}, {"cy", "eup"}, {"de", "eup"}, {"dk", "eup"}, {"es", "eup"}, {"fi", "eup"},
    {"fr", "eup"}, {"gr", "eup"}, {"hr", "eup"}, {"hu", "eup"}, {"ie", "eup"}, {"it", "eup"},
    {"li", "eup"}, {"lu", "eup"}, {"mc", "eup"}, {"me", "eup"}, {"mk", "eup"}, {"mt", "eup"},
    {"nl", "eup"}, {"no", "eup"}, {"pl", "eup"}, {"pt", "eup"}, {"rs", "eup"}, {"se", "eup"},
    {"si", "eup"}, {"sk", "eup"}, {"am", "eup"}, {"by", "eup"}, {"ee", "eup"}, {"ge", "eup"},
    {"kg", "eup"}, {"kz", "eup"}, {"lt", "eup"}, {"lv", "eup"}, {"ru", "eup"}, {"su", "eup"},
    {"tj", "eup"}, {"uz", "eup"}, {"id", "eup"}, {"my", "eup"}, {"tr", "eup"}, {"ma", "eup"},
    {"au", "eup"}, {"gb", "eup"}, {"uk", "eup"},
    // "eup": country names.
    {"andorra", "eup"}, {"albania", "eup"}, {"austria", "eup"}, {"bosnia", "eup"},
    {"bosniaandherzegovina", "eup"}, {"belgium", "eup"}, {"bulgaria", "eup"},
    {"switzerland", "eup"}, {"cyprus", "eup"}, {"germany", "eup"}, {"denmark", "eup"},
    {"spain", "eup"}, {"finland", "eup"}, {"france", "eup"}, {"greece", "eup"},
    {"croatia", "eup"}, {"hungary", "eup"}, {"ireland", "eup"}, {"italy", "eup"},
    {"liechtenstein", "eup"}, {"luxembourg", "eup"}, {"monaco", "eup"}, {"montenegro", "eup"},
    {"macedonia", "eup"}, {"northmacedonia", "eup"}, {"malta", "eup"}, {"netherlands", "eup"},
    {"norway", "eup"}, {"poland", "eup"}, {"portugal", "eup"}, {"serbia", "eup"},
    {"sweden", "eup"}, {"slovenia", "eup"}, {"slovakia", "eup"}, {"armenia", "eup"},
    {"belarus", "eup"}, {"estonia", "eup"}, {"georgia", "eup"}, {"kyrgyzstan", "eup"},
    {"kazakhstan", "eup"}, {"lithuania", "eup"}, {"latvia", "eup"}, {"russia", "eup"},
    {"tajikistan", "eup"}, {"uzbekistan", "eup"}, {"indonesia", "eup"}, {"malaysia", "eup"},
    {"turkey", "eup"}, {"turkiye", "eup"}, {"morocco", "eup"}, {"australia", "eup"},
    {"unitedkingdom", "eup"}, {"britain", "eup"}, {"greatbritain", "eup"},
}};
// clang-format on

// The key rule: no value means "univ"; otherwise trim, lower-case, drop "_", " " and "-".
// A "+" stays, so "eu+" matches nothing.
std::string normalize_key(std::optional<std::string_view> value) {
  // Only an absent value becomes "univ". An empty text, or one made of separators alone, gives an
  // empty key, which the table lacks, so normalize_region_alias throws for it.
  if (!value) return "univ";
  // " South-Korea " is trimmed to "South-Korea", lower-cased to "south-korea" and stripped to
  // "southkorea", which the table sends to "kr".
  return regions::remove_separators(regions::full_lower_case(regions::strip_whitespace(*value)));
}

// Builds the hash index on the first call; initialisation of a function-local static is
// thread-safe, so concurrent first callers wait for one build. The views in it, and the one
// returned, point at string literals and therefore stay valid for the whole program.
std::optional<std::string_view> find_api_code(std::string_view key) {
  static const std::unordered_map<std::string_view, std::string_view> index = [] {
    std::unordered_map<std::string_view, std::string_view> built;
    built.reserve(kAliasToApi.size());
    // emplace keeps the first entry when an alias occurs twice, so a later duplicate with another
    // code would be ignored silently. The declared array size must match the entries too: a larger
    // size adds blank pairs, and an empty key would then be found.
    for (const auto& entry : kAliasToApi) built.emplace(entry.alias, entry.api_code);
    return built;
  }();
  const auto found = index.find(key);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::string normalize_region_alias(std::optional<std::string_view> region) {
  if (const auto api_code = find_api_code(normalize_key(region))) return std::string(*api_code);
  // Only a given name can miss: no value always finds "univ".
  throw ValueError("Unsupported region '" + std::string(region.value_or("")) +
                   "'. Use a 2-letter country code (de, kr, us...), country name (germany, "
                   "korea...), or region (eu, na, kr, cn, jp, univ).");
}

// Goes through the API code, so both functions accept the same names: "Germany" gives "eup" and
// then "euplus", while "usa" gives "na" in both steps.
std::string to_internal_region(std::optional<std::string_view> region) {
  const std::string api_code = normalize_region_alias(region);
  for (const auto& entry : kApiToInternal) {
    if (entry.api_code == api_code) return std::string(entry.internal_code);
  }
  throw RuntimeError("No internal region for API region '" + api_code + "'");  // unreachable
}

std::string to_api_region(std::optional<std::string_view> region) {
  return normalize_region_alias(region);
}

}  // namespace tavrin
