/*
 * Answers the routes' lookups from the raw fields of a request. Nothing is cached: the media type,
 * the JSON value and a urlencoded form are worked out again on each call, so a handler that needs
 * one repeatedly should keep the result. Single-value lookups search backwards so that the last
 * duplicate wins, except for uploads, where the first one does.
 */
#include "server/http/request.hpp"

#include <algorithm>
#include <cctype>

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "server/http/http_error.hpp"

namespace tavrin::http {
namespace {

std::optional<std::string> last_value(const NameValues& pairs, std::string_view name) {
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a+b%21" into "a b!". A "%" without two hex digits after it stays as it is, so "100%"
// comes out unchanged. The bytes are not checked to be UTF-8.
std::string decode_form_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "a=1&&b" gives ("a", "1") and ("b", ""): empty pieces are skipped, and a name without "=" gets
// an empty value. Splitting comes before decoding, so an encoded "&" or "=" stays inside its name
// or value.
NameValues parse_urlencoded(std::string_view text) {
  NameValues pairs;
  while (!text.empty()) {
    const auto end = text.find('&');
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      pairs.emplace_back(
          decode_form_text(piece.substr(0, eq)),
          eq == std::string_view::npos ? "" : decode_form_text(piece.substr(eq + 1)));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pairs;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  return last_value(query, name);
}

// Nothing is returned when the header is absent, while a header sent empty gives an empty string.
std::optional<std::string> Request::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (same_header_name(it->first, name)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> Request::path_param(std::string_view name) const {
  return last_value(path_params, name);
}

// " Text/HTML ; charset=utf-8" becomes "text/html": cut at the semicolon, trimmed, then lowered,
// so callers can compare with ==.
std::string Request::media_type() const {
  std::string type = header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  const auto first = type.find_first_not_of(" \t");
  const auto last = type.find_last_not_of(" \t");
  type = first == std::string::npos ? "" : type.substr(first, last - first + 1);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

nlohmann::ordered_json Request::json() const {
  try {
    return parse_json_text(body);
  } catch (const JsonTooDeep&) {
    // Passed on under its own type, so callers can tell excessive nesting from the InvalidJsonBody
    // that other parse errors become.
    throw;
  } catch (const ValueError& error) {
    throw InvalidJsonBody(error.what());
  }
}

nlohmann::ordered_json Request::json_object() const {
  auto value = json();
  if (!value.is_object()) throw InvalidJsonBody("expected a JSON object");
  return value;
}

const FormPart* Request::file(std::string_view name) const {
  for (const auto& part : parts) {
    if (part.name == name && part.is_file()) return &part;
  }
  return nullptr;
}

// The pointers lead into `parts`, as does the one from file(), so they hold only while the request
// lives and that vector is not changed.
std::vector<const FormPart*> Request::files(std::string_view name) const {
  std::vector<const FormPart*> found;
  for (const auto& part : parts) {
    if (part.name == name && part.is_file()) found.push_back(&part);
  }
  return found;
}

std::optional<std::string> Request::form_value(std::string_view name) const {
  // The media type decides where to look: a urlencoded body is parsed and `parts` is not
  // consulted. For other types only parts that are not uploads count.
  if (media_type() == "application/x-www-form-urlencoded") {
    return last_value(parse_urlencoded(body), name);
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->name == name && !it->is_file()) return it->content;
  }
  return std::nullopt;
}

}  // namespace tavrin::http
