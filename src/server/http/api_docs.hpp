// The API description of a web application, made from its route table: a machine-readable
// document at /openapi.json (OpenAPI 3.1) and one self-contained HTML page (no script, style
// or font from other hosts) at /docs and /redoc.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavrin::http {

class WebApp;

[[nodiscard]] nlohmann::ordered_json openapi_document(const WebApp& app);
[[nodiscard]] std::string documentation_page(const WebApp& app);

// Registers GET /openapi.json, /docs and /redoc (hidden from the description themselves).
void add_documentation_routes(WebApp& app);

}  // namespace tavrin::http
