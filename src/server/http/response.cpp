/*
 * Builds answers and reads them back. JSON answers carry a value rather than text until
 * write_json_body turns it into the body, so code that runs before that must look at json_value,
 * not at an empty body. The Content-Type lives in media_type, apart from the other headers.
 */
#include "server/http/response.hpp"

#include "core/json_text.hpp"

namespace tavrin::http {

Response Response::json(nlohmann::ordered_json value, int status) {
  Response response;
  response.status = status;
  response.media_type = "application/json";
  response.json_value = std::move(value);
  return response;
}

Response Response::detail(int status, nlohmann::ordered_json detail) {
  return json(nlohmann::ordered_json{{"detail", std::move(detail)}}, status);
}

Response Response::html(std::string text, int status) {
  return bytes(std::move(text), "text/html; charset=utf-8", status);
}

Response Response::text(std::string text, int status) {
  return bytes(std::move(text), "text/plain; charset=utf-8", status);
}

Response Response::bytes(std::string data, std::string media_type, int status) {
  Response response;
  response.status = status;
  response.media_type = std::move(media_type);
  response.body = std::move(data);
  return response;
}

// The status stays at the default 200. The shared pointer is only held, never used, so that what
// the producer relies on lives as long as the answer does.
Response Response::chunked(std::string media_type, StreamProducer producer,
                           std::shared_ptr<void> resources) {
  Response response;
  response.media_type = std::move(media_type);
  response.stream = std::move(producer);
  response.stream_resources = std::move(resources);
  return response;
}

// Appends without replacing, so several Set-Cookie headers can stand side by side; for other
// repeated names header() reports the last.
Response& Response::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// A cookie "a" with value "b" and 60 seconds gives "a=b; HttpOnly; Max-Age=60; Path=/;
// SameSite=strict".
Response& Response::set_cookie(const Cookie& cookie) {
  // Attributes in the order the sign-in cookie has always been written.
  std::string text = cookie.name + "=" + cookie.value;
  if (cookie.http_only) text += "; HttpOnly";
  text += "; Max-Age=" + std::to_string(cookie.max_age_seconds) + "; Path=/; SameSite=strict";
  return set_header("Set-Cookie", std::move(text));
}

std::optional<std::string> Response::header(std::string_view name) const {
  if (same_header_name(name, "Content-Type")) {
    return media_type.empty() ? std::nullopt : std::optional<std::string>(media_type);
  }
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (same_header_name(it->first, name)) return it->second;
  }
  return std::nullopt;
}

// A prefix test that lets parameters follow; unlike header names, the media type is compared with
// regard to case.
bool Response::is_json() const { return media_type.rfind("application/json", 0) == 0; }

// Only object members are dropped. Array elements keep their places, so [null, {"a": null}]
// becomes [null, {}], and a null at the top stays null.
nlohmann::ordered_json without_nulls(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) {
      if (!member.is_null()) kept[key] = without_nulls(member);
    }
    return kept;
  }
  if (value.is_array()) {
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (const auto& element : value) kept.push_back(without_nulls(element));
    return kept;
  }
  return value;
}

// Does nothing when no value is waiting, so a second call is harmless. If writing throws, the
// value and the old body are both still there.
void write_json_body(Response& response) {
  if (!response.json_value) return;
  response.body = to_json_text(*response.json_value, kCompactJsonStyle);
  response.json_value.reset();
}

}  // namespace tavrin::http
