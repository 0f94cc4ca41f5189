// A web application: its name and version, the ordered route table, the middleware stack,
// the access gate and the start-up and shut-down steps. It answers /openapi.json and the
// two documentation pages /docs (Swagger UI) and /redoc (ReDoc) from its own table;
// serve() (serve.hpp) runs it.
//
//   WebApp app({.title = "Probe", .description = "", .version = "1.0"});
//   app.router().add({.method = "GET", .path = "/ping", .name = "ping", .handler = ping});
//   app.add_middleware(PrettyJSONMiddleware::dispatch);  // the last added sees requests first
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/http/http_server.hpp"
#include "server/http/router.hpp"

namespace tavrin::http {

struct AppInfo {
  std::string title;
  std::string description;
  std::string version;
};

// Start-up runs before the first request is served, shut-down after the last. A step that
// throws ends the sequence (see serve()).
struct Lifespan {
  std::function<void()> startup;
  std::function<void()> shutdown;
};

// A dispatch-style middleware: gets the request and the rest of the stack.
using Middleware = std::function<Response(Request&, const Handler& call_next)>;

class WebApp {
 public:
  explicit WebApp(AppInfo info, Lifespan lifespan = {});
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  [[nodiscard]] Router& router() { return router_; }
  [[nodiscard]] const Router& router() const { return router_; }
  [[nodiscard]] const AppInfo& info() const { return info_; }
  [[nodiscard]] const Lifespan& lifespan() const { return lifespan_; }

  // Each added middleware wraps the ones added before it.
  void add_middleware(Middleware middleware);
  // The access gate, in front of the whole stack.
  void set_gate(Gate gate) { gate_ = std::move(gate); }
  [[nodiscard]] const Gate& gate() const { return gate_; }

  // A named JSON schema for the API description (a record that routes declare).
  void add_schema(const std::string& name, nlohmann::ordered_json schema);
  [[nodiscard]] const nlohmann::ordered_json& schemas() const { return schemas_; }

  // A way to present credentials (an OpenAPI security scheme object). Every route that is
  // not open to all asks for one of them in the description.
  void add_security_scheme(const std::string& name, nlohmann::ordered_json scheme);
  [[nodiscard]] const nlohmann::ordered_json& security_schemes() const { return security_; }

  // The folder of the documentation pages' script and style files (see api_docs.hpp);
  // empty: the pages say that they are not installed.
  void set_docs_assets(std::filesystem::path folder) { docs_assets_ = std::move(folder); }
  [[nodiscard]] const std::filesystem::path& docs_assets() const { return docs_assets_; }

  // The whole stack as one handler: middlewares, then the route table. The app must outlive
  // it; build it once every route and middleware is in place.
  [[nodiscard]] Handler handler() const;

 private:
  AppInfo info_;
  Lifespan lifespan_;
  Router router_;
  std::vector<Middleware> middlewares_;
  Gate gate_;
  nlohmann::ordered_json schemas_ = nlohmann::ordered_json::object();
  nlohmann::ordered_json security_ = nlohmann::ordered_json::object();
  std::filesystem::path docs_assets_;
};

}  // namespace tavrin::http
