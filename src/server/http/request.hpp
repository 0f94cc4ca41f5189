// One HTTP request as the routes see it, independent of the HTTP library: method, path,
// query, headers, the whole body (or the parts of a multipart form), the path parameters of
// the matched route, the declared parameters converted to their types, the client address
// and whether the access guard counted the caller as signed in.
//
//   auto limit = request.params["limit"].get<int>();
//   nlohmann::ordered_json body = request.json_object();  // 400 when not a JSON object
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::http {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart form. Parts that came with a file name or a content type are
// uploads; the others are plain form fields.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;

  [[nodiscard]] bool is_file() const noexcept { return !filename.empty() || !content_type.empty(); }
};

struct Request {
  std::string method;
  std::string path;          // percent-decoded, without the query
  std::string query_string;  // raw, without "?"
  NameValues query;          // decoded, in the order received
  NameValues headers;        // in the order received
  std::string body;          // empty for multipart forms, whose parts are in `parts`
  std::vector<FormPart> parts;
  std::optional<std::string> client_host;
  bool signed_in = false;

  NameValues path_params;                                            // raw text of each
  nlohmann::ordered_json params = nlohmann::ordered_json::object();  // declared, converted

  // The last value of a query parameter.
  [[nodiscard]] std::optional<std::string> query_value(std::string_view name) const;
  // The last value of a header, the name compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> path_param(std::string_view name) const;

  // The media type of the body, lower-case, without parameters ("" when none).
  [[nodiscard]] std::string media_type() const;

  // The body parsed as JSON. Throws InvalidJsonBody.
  [[nodiscard]] nlohmann::ordered_json json() const;
  // The body parsed as a JSON object. Throws InvalidJsonBody (also for other JSON values).
  [[nodiscard]] nlohmann::ordered_json json_object() const;

  // The first upload of a form field, or null; all uploads of a field in order.
  [[nodiscard]] const FormPart* file(std::string_view name) const;
  [[nodiscard]] std::vector<const FormPart*> files(std::string_view name) const;
  // The last plain value of a form field: a multipart text part, or a field of an
  // "application/x-www-form-urlencoded" body.
  [[nodiscard]] std::optional<std::string> form_value(std::string_view name) const;
};

// Whether two header names are equal without regard to ASCII case.
[[nodiscard]] bool same_header_name(std::string_view a, std::string_view b) noexcept;

// Decodes an "application/x-www-form-urlencoded" text ("+" is a blank) into its pairs.
[[nodiscard]] NameValues parse_urlencoded(std::string_view text);

}  // namespace tavrin::http
