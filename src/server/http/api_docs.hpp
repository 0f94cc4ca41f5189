// The API description of a web application, made from its route table: a machine-readable
// document at /openapi.json (OpenAPI 3.1) and two pages that render it in the browser,
// /docs (Swagger UI, with "Try it out") and /redoc (ReDoc). The pages load their script and
// style files from this server (/docs/assets/...), read from the application's assets
// folder (WebApp::set_docs_assets), never from other hosts; without those files they answer
// 503 with a page that names the missing files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/http/response.hpp"

namespace tavrin::http {

class WebApp;

[[nodiscard]] nlohmann::ordered_json openapi_document(const WebApp& app);
[[nodiscard]] Response swagger_ui_page(const WebApp& app);
[[nodiscard]] Response redoc_page(const WebApp& app);

// Registers GET /openapi.json, /docs, /redoc and /docs/assets/{name} (all hidden from the
// description themselves).
void add_documentation_routes(WebApp& app);

}  // namespace tavrin::http
