// The plate search's match rule: a search text is looked for in each plate text of a
// recognition, not in the JSON text the list is stored as, so quotes, backslashes, commas
// and non-ASCII letters in the stored form neither match nor hide anything. Letters compare
// without regard to case in every script; "%" and "_" in the search text still stand for
// any run of characters and any one character.
#pragma once

#include <string>
#include <string_view>

#include "store/sqlite_handle.hpp"

namespace tavrin::store::detail {

// The pattern for a search text: "%" + its case-folded form + "%". Throws ValueError when
// the text is not valid UTF-8.
[[nodiscard]] std::string plate_search_pattern(std::string_view query);

// True when one plate text of the stored `plates` column (a JSON list of texts; a stored
// text that is no JSON counts as one plate text) matches `pattern`, case-folded, as a LIKE
// pattern without escape character.
[[nodiscard]] bool plate_list_matches(std::string_view plates, std::string_view pattern);

// Makes plate_list_matches callable on `conn` as the SQL function
// plate_text_matches(plates, pattern). Throws DatabaseError.
void register_plate_text_matches(SqliteConnection& conn);

}  // namespace tavrin::store::detail
