/*
 * Brings plate texts into a comparable form and pairs detected texts with watchlist entries.
 * Matching normalises both sides through upper_case, while strip_whitespace only trims the ends
 * and is not part of matching. Text outside ASCII goes through ICU, which throws on malformed
 * UTF-8.
 */
#include "store/watchlist_match.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "store/unicode_text.hpp"

namespace tavrin::store::detail {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The white space that the trimming removes: the Unicode space characters and the ASCII
// information separators.
bool is_strip_space(UChar32 c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string upper_case(std::string_view text) {
  // Plain ASCII needs no ICU conversion and cannot fail.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  // The root locale keeps the result independent of the system language, such as Turkish rules for
  // "i".
  return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot()));
}

std::string strip_whitespace(std::string_view text) {
  const icu::UnicodeString wide = from_utf8(text);
  int32_t begin = 0;
  int32_t end = wide.length();
  while (begin < end && is_strip_space(wide.char32At(begin))) begin = wide.moveIndex32(begin, 1);
  while (end > begin) {
    // Steps back by a whole code point, so a surrogate pair is never split.
    const int32_t last = wide.moveIndex32(end, -1);
    if (!is_strip_space(wide.char32At(last))) break;
    end = last;
  }
  return to_utf8(icu::UnicodeString(wide, begin, end - begin));
}

std::string normalize_plate(std::string_view text) {
  std::string out = upper_case(text);
  // Working on bytes is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // above.
  std::erase_if(out, [](char c) { return c == ' ' || c == '-'; });
  return out;
}

std::vector<WatchlistMatch> match_watchlist(const std::vector<std::string>& detected,
                                            const std::vector<WatchlistEntry>& entries) {
  // watched[i] belongs to entries[i]; each entry is normalised once, not once per detected text.
  std::vector<std::string> watched;
  watched.reserve(entries.size());
  for (const auto& entry : entries) watched.push_back(normalize_plate(entry.plate));

  std::vector<WatchlistMatch> matches;
  for (const auto& text : detected) {
    const std::string d = normalize_plate(text);
    // An empty text is contained in every text: it would match every entry.
    if (d.empty()) continue;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& w = watched[i];
      if (w.empty()) continue;
      // Looks for the shorter text in the longer one: "ab-12 c" becomes "AB12C" and contains
      // "B12", so it is a hit.
      const bool hit =
          (w.size() <= d.size()) ? d.find(w) != std::string::npos : w.find(d) != std::string::npos;
      if (hit) {
        // Reports the texts as given, not their normalised forms. One detected text can yield
        // several matches.
        matches.push_back({text, entries[i].plate, entries[i].label, entries[i].id});
      }
    }
  }
  return matches;
}

}  // namespace tavrin::store::detail
