/*
 * Gives SQLite a function that tests a search pattern against a stored plate list.
 * plate_search_pattern folds and wraps the search text once per search; for each row, SQLite calls
 * plate_text_matches, which passes both texts to plate_list_matches. That decodes the list and
 * tries its texts one by one. Only the stored side is folded during matching, so the pattern must
 * arrive already folded.
 */
#include "store/plate_text_match.hpp"

#include <exception>

#include "core/json_text.hpp"
#include "store/unicode_text.hpp"

namespace tavrin::store::detail {
namespace {

bool text_matches(const std::string& text, const std::string& pattern) {
  try {
    // sqlite3_strlike takes the pattern first and returns 0 for a match; the last argument 0 means
    // there is no escape character.
    return sqlite3_strlike(pattern.c_str(), fold_case(text).c_str(), 0) == 0;
  } catch (const std::exception&) {
    return false;  // a stored text that is not UTF-8 matches nothing
  }
}

extern "C" void plate_text_matches(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
  const auto* plates = sqlite3_value_text(values[0]);
  const auto* pattern = sqlite3_value_text(values[1]);
  // A NULL argument gives 0 instead of SQL's NULL, so a row without a plate list simply does not
  // match.
  if (plates == nullptr || pattern == nullptr) {
    sqlite3_result_int(context, 0);
    return;
  }
  // The byte count is asked for after the text call, because it then refers to the UTF-8 form that
  // call produced.
  const std::string_view plates_text(reinterpret_cast<const char*>(plates),
                                     static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
  const std::string_view pattern_text(reinterpret_cast<const char*>(pattern),
                                      static_cast<std::size_t>(sqlite3_value_bytes(values[1])));
  // SQLite calls this from C code, which a C++ exception must not cross, so running out of memory
  // is reported as SQLite's own error.
  try {
    sqlite3_result_int(context, plate_list_matches(plates_text, pattern_text) ? 1 : 0);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

std::string plate_search_pattern(std::string_view query) { return "%" + fold_case(query) + "%"; }

bool plate_list_matches(std::string_view plates, std::string_view pattern) {
  const std::string pattern_text(pattern);
  nlohmann::ordered_json list;
  try {
    list = parse_json_text(plates);
  } catch (const std::exception&) {
    return text_matches(std::string(plates), pattern_text);
  }
  if (list.is_string()) return text_matches(list.get<std::string>(), pattern_text);
  if (!list.is_array()) return false;
  // For ["AB12", "CD34"] and the pattern %cd%, the first text fails and the second ends the loop
  // with true. Entries that are not texts are skipped.
  for (const auto& plate : list) {
    if (plate.is_string() && text_matches(plate.get<std::string>(), pattern_text)) return true;
  }
  return false;
}

void register_plate_text_matches(SqliteConnection& conn) {
  // Deterministic, and callable only from statements, never from a trigger or view that a
  // database file might bring along.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
  throw_if_sqlite_error(conn.handle(),
                        sqlite3_create_function_v2(conn.handle(), "plate_text_matches", 2, kFlags,
                                                   nullptr, &plate_text_matches, nullptr, nullptr,
                                                   nullptr));
}

}  // namespace tavrin::store::detail
