/*
 * Lets the handler answer first, then replaces the body with indented text. The response is
 * changed only after parsing and writing have succeeded, so a ValueError leaves it whole.
 */
#include "server/http/pretty_json.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

namespace tavrin::http {

Response PrettyJSONMiddleware::dispatch(Request& request, const Handler& call_next) {
  Response response = call_next(request);
  if (request.query_value("pretty") == "false") return response;
  if (!response.is_json() || response.stream) return response;
  try {
    const nlohmann::ordered_json value =
        response.json_value ? *response.json_value : parse_json_text(response.body);
    std::string indented = to_json_text(value, kIndentedJsonStyle);
    response.body = std::move(indented);
    // A value left here would make a later write_json_body overwrite the indented body with
    // compact text.
    response.json_value.reset();
    response.media_type = "application/json";
  } catch (const ValueError&) {
    // Not JSON after all (or not writable as JSON): sent as it came.
  }
  return response;
}

}  // namespace tavrin::http
