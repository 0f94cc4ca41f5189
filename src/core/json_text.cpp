/*
 * Writes JSON values as text in a chosen style and reads JSON that may also hold NaN, Infinity and
 * -Infinity. Writing walks the value recursively, appending to one string and validating UTF-8 on
 * the way. Reading takes three passes: a nesting check, a rewrite that turns the non-standard
 * words into null while noting each one, and the library's parse, whose callback puts the noted
 * numbers back. The last two passes must agree on the order and number of nulls.
 */
#include "core/json_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/name_text.hpp"

namespace tavrin {
namespace {

// Expects a 16-bit unit and writes its four hex digits from the top: 0x1f gives 0, 0, 1, f.
void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Decodes one UTF-8 sequence at text[i], advancing i; throws on malformed input.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // The caller guarantees that i is inside the text. The high bits of the lead byte give the
  // length and its low bits start the value: for C3 A9, 3 is shifted by 6 and joined with 0x29 to
  // give U+00E9.
  const auto lead = static_cast<unsigned char>(text[i]);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    length = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    throw ValueError("text is not valid UTF-8");
  }
  // Must precede the loop, which reads the continuation bytes without a bounds test.
  if (i + static_cast<std::size_t>(length) > text.size())
    throw ValueError("text is not valid UTF-8");
  for (int k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) throw ValueError("text is not valid UTF-8");
    cp = (cp << 6) | (c & 0x3F);
  }
  // Indexed by sequence length, this is the smallest value that needs that many bytes. C0 80
  // decodes to 0, below 0x80, and is refused as overlong; surrogates and values above U+10FFFF are
  // refused with it.
  constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[static_cast<std::size_t>(length)] || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    throw ValueError("text is not valid UTF-8");
  }
  i += static_cast<std::size_t>(length);
  return cp;
}

// Writes one value in a style; holds the style so the recursion stays short.
class JsonWriter {
 public:
  // The style is kept by reference and must outlive the writer.
  explicit JsonWriter(const JsonTextStyle& style) : style_(style) {}

  void value(const nlohmann::ordered_json& value, int depth) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
      case Type::null:
        out_.append("null");
        break;
      case Type::boolean:
        out_.append(value.get<bool>() ? "true" : "false");
        break;
      case Type::number_integer:
        out_.append(std::to_string(value.get<std::int64_t>()));
        break;
      case Type::number_unsigned:
        // Read as unsigned, so values above the signed 64-bit maximum keep their digits.
        out_.append(std::to_string(value.get<std::uint64_t>()));
        break;
      case Type::number_float:
        number(value.get<double>());
        break;
      case Type::string:
        string(value.get_ref<const std::string&>());
        break;
      case Type::array:
        container(value, depth, '[', ']',
                  [&](const auto& element) { this->value(element, depth + 1); });
        break;
      case Type::object:
        container(value.items(), depth, '{', '}', [&](const auto& member) {
          // Keys take the same path as string values, so they get the same escaping and UTF-8
          // check.
          string(member.key());
          out_.append(style_.key_separator);
          this->value(member.value(), depth + 1);
        });
        break;
      case Type::binary:
      case Type::discarded:
        throw ValueError("value has no JSON text form");
    }
  }

  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  template <typename Range, typename WriteOne>
  void container(const Range& range, int depth, char open, char close, WriteOne write_one) {
    out_.push_back(open);
    bool first = true;
    for (const auto& item : range) {
      if (!first) out_.append(style_.item_separator);
      first = false;
      line_break(depth + 1);
      write_one(item);
    }
    // Skipped when nothing was written, so an empty container stays "[]" or "{}" even in an
    // indented style.
    if (!first) line_break(depth);
    out_.push_back(close);
  }

  void line_break(int depth) {
    // A negative indent keeps everything on one line, while 0 still breaks lines but adds no
    // spaces.
    if (style_.indent < 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(style_.indent * depth), ' ');
  }

  void number(double value) {
    if (std::isfinite(value)) {
      out_.append(float_repr(value));
    } else if (!style_.allow_non_finite) {
      throw ValueError("Out of range float values are not JSON compliant");
    } else if (std::isnan(value)) {
      out_.append("NaN");
    } else {
      out_.append(value < 0 ? "-Infinity" : "Infinity");
    }
  }

  void string(std::string_view text) {
    out_.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      const char32_t cp = next_code_point(text, i);
      switch (cp) {
        case '"':
          out_.append("\\\"");
          break;
        case '\\':
          out_.append("\\\\");
          break;
        case '\n':
          out_.append("\\n");
          break;
        case '\r':
          out_.append("\\r");
          break;
        case '\t':
          out_.append("\\t");
          break;
        case '\b':
          out_.append("\\b");
          break;
        case '\f':
          out_.append("\\f");
          break;
        default:
          if (cp < 0x20) {
            append_u_escape(out_, cp);
          } else if (cp < 0x7F || !style_.ascii_only) {
            // Copies the original bytes from start up to i, which next_code_point has moved past
            // the sequence.
            out_.append(text.substr(start, i - start));
          } else if (cp < 0x10000) {
            append_u_escape(out_, cp);
          } else {
            const char32_t v = cp - 0x10000;
            append_u_escape(out_, 0xD800 + (v >> 10));
            append_u_escape(out_, 0xDC00 + (v & 0x3FF));
          }
      }
    }
    out_.push_back('"');
  }

  const JsonTextStyle& style_;
  std::string out_;
};

enum class BareWord { kNull, kNaN, kInfinity, kMinusInfinity };

// Replaces the non-standard words NaN, Infinity and -Infinity (outside strings) by null
// and records, in document order, which word each null of the rewritten text was.
std::string rewrite_bare_words(std::string_view text, std::vector<BareWord>& words) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const auto starts_with = [&](std::string_view word) {
    return text.substr(i, word.size()) == word;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Strings are copied whole so that a word such as NaN inside one stays text. A backslash
      // skips two bytes, so an escaped quote does not end the string.
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += (text[i] == '\\') ? 2 : 1;
      // An unterminated string, or a backslash as the last byte, can carry i past the end; the
      // clamp keeps the substr valid and leaves the parser to report the error.
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
    } else if (starts_with("null")) {
      // Genuine nulls are recorded too; otherwise the n-th null of the rewritten text would not
      // match the n-th entry.
      words.push_back(BareWord::kNull);
      out.append("null");
      i += 4;
    } else if (starts_with("NaN")) {
      words.push_back(BareWord::kNaN);
      out.append("null");
      i += 3;
    } else if (starts_with("Infinity")) {
      words.push_back(BareWord::kInfinity);
      out.append("null");
      i += 8;
    } else if (starts_with("-Infinity")) {
      words.push_back(BareWord::kMinusInfinity);
      out.append("null");
      i += 9;
    } else {
      // Anything else passes through unchanged, so malformed input still reaches the parser and is
      // rejected there.
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string to_json_text(const nlohmann::ordered_json& value, const JsonTextStyle& style) {
  JsonWriter writer(style);
  writer.value(value, 0);
  return writer.take();
}

// Counts open brackets in one pass without recursion, ignoring those inside strings. Exactly
// kMaxJsonNesting levels pass; one more throws.
void check_json_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // A surplus closing bracket is ignored here, which keeps depth from wrapping below zero; the
      // parser rejects it later.
      if (++depth > kMaxJsonNesting) throw JsonTooDeep();
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

nlohmann::ordered_json parse_json_text(std::string_view text) {
  // Runs first, so text that is too deep throws JsonTooDeep even if it is also malformed.
  check_json_nesting(text);
  std::vector<BareWord> words;
  const std::string rewritten = rewrite_bare_words(text, words);
  std::size_t next_null = 0;
  // The parser reports values in document order, so each null takes the next recorded word. For
  // [null, NaN] the words are kNull and kNaN: the first null stays and the second becomes a NaN
  // number.
  const auto restore = [&](int /*depth*/, nlohmann::ordered_json::parse_event_t event,
                           nlohmann::ordered_json& parsed) {
    if (event == nlohmann::ordered_json::parse_event_t::value && parsed.is_null() &&
        next_null < words.size()) {
      switch (words[next_null++]) {
        case BareWord::kNull:
          break;
        case BareWord::kNaN:
          parsed = std::nan("");
          break;
        case BareWord::kInfinity:
          parsed = HUGE_VAL;
          break;
        case BareWord::kMinusInfinity:
          parsed = -HUGE_VAL;
          break;
      }
    }
    // Returning true keeps the value; false would make the parser discard it.
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(rewritten, restore);
  } catch (const nlohmann::json::parse_error& error) {
    // The parser quotes the bytes it stopped at, which may be no UTF-8.
    throw ValueError(utf8_name(error.what()));
  }
}

}  // namespace tavrin
