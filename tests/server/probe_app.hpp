// Test fixture: a probe application on the HTTP framework, served in-process on 127.0.0.1
// (a free port) by the real adapter, with the application's middleware stack (pretty JSON,
// cross-origin for "https://allowed.test") and a stand-in access gate: a request with
// "X-Probe-Refuse" gets the access guard's refusal (server::deny: a compact 401; with a
// body, an answer that closes the connection), one with "X-Probe-Anonymous" is admitted but
// not signed in.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json_text.hpp"
#include "server/guard/access_guard.hpp"
#include "server/http/cors.hpp"
#include "server/http/http_error.hpp"
#include "server/http/http_server.hpp"
#include "server/http/pretty_json.hpp"
#include "server/http/web_app.hpp"

namespace tavrin::testing {

// Builds an application whose routes each exercise some part of the HTTP framework, and serves it
// from a thread of its own for as long as a ProbeServer exists. The server is given the
// application's handler, which covers the routes and middleware, and probe_gate, which decides on
// access. Routes and middleware are added before the handler is taken, and the port is bound
// before the thread starts, so url() can be used once the constructor returns. Many routes echo
// what they received, which lets a test check parsing from the answer alone.
inline constexpr const char* kProbeRefusal =
    R"({"detail": "API token required. Run on the server: tv-anpr server token"})";

// The static record is built on the first call and lives until the program ends, so references to
// it stay valid however long a route exists.
inline const http::RecordSchema& probe_record() {
  static const http::RecordSchema record{
      "ProbeImage",
      {{"image", http::ParamType::kText, true, nullptr, false},
       {"region", http::ParamType::kText, false, nullptr, true}}};
  return record;
}

// The routes go into the given router through two local helpers, which hold it by reference and
// are used only during this call.
inline void add_probe_routes(http::Router& router) {
  using http::ParamType;
  using http::Request;
  using http::Response;
  using Json = nlohmann::ordered_json;
  // Adds a named GET route to the Probe group. With drop_nulls it also names a response model, so
  // one flag sets both.
  const auto get = [&router](const std::string& path, const std::string& name,
                             http::Handler handler, std::vector<http::ParamSpec> params = {},
                             bool drop_nulls = false) {
    router.add(http::Route("GET", path, name, std::move(handler))
                   .with_params(std::move(params))
                   .in_group("Probe")
                   .responds_with(drop_nulls ? "Probe" : "", drop_nulls));
  };
  // The shorter form for the other methods: every route added through it has the name probe and no
  // group.
  const auto add = [&router](const std::string& method, const std::string& path,
                             http::Handler handler, std::vector<http::ParamSpec> params = {}) {
    router.add(
        http::Route(method, path, "probe", std::move(handler)).with_params(std::move(params)));
  };
  get("/probe/json", "probe_json", [](Request& r) {
    // The answer mixes text outside ASCII, whole and fractional numbers, and an empty object and
    // list, so a formatter meets each of them in one body.
    return Response::json({{"name", "Plate"},
                           {"text", "\uac00\ub098\ub2e4 \u4eacA12345"},
                           {"signed_in", r.signed_in},
                           {"values", {1, 2.5, Json::object(), Json::array()}}});
  });
  get("/probe/raw/{kind}", "probe_raw", [](Request& r) {
    // Each kind is a case that a JSON formatter has to tell apart: a body that claims to be JSON
    // but does not parse, an empty one, a content type with a charset added, and, for any other
    // kind, HTML that contains JSON-like text.
    const std::string kind = *r.path_param("kind");
    if (kind == "bad") return Response::bytes("{not json", "application/json");
    if (kind == "empty") return Response::bytes("", "application/json");
    if (kind == "charset")
      return Response::bytes(R"({"a":[1,2]})", "application/json; charset=utf-8");
    return Response::html("<p>{\"a\": 1}</p>");
  });
  get("/probe/missing", "probe_missing",
      [](Request&) -> Response { throw http::HttpError(404, "Image not found"); });
  get("/probe/crash", "probe_crash",
      [](Request&) -> Response { throw std::runtime_error("boom"); });
  get("/probe/items/search", "probe_search", [](Request& r) { return Response::json(r.params); },
      {http::query_param("limit", ParamType::kInteger, 100),
       http::query_param("ratio", ParamType::kNumber, 0.5),
       http::query_param("flag", ParamType::kBoolean, false)});
  get("/probe/items/{item_id}", "probe_item", [](Request& r) { return Response::json(r.params); },
      {http::path_param("item_id", ParamType::kInteger)});
  get("/probe/digits/{code:int}", "probe_digits", [](Request& r) {
    // The code is declared only in the path pattern, so the handler returns the text from the
    // path. The item route above it declares an integer parameter and answers from r.params.
    return Response::json({{"code", *r.path_param("code")}});
  });
  get(
      "/probe/nulls", "probe_nulls",
      [](Request&) {
        // Nulls stand at three depths: at the top, inside an object, and inside an object within a
        // list.
        return Response::json(
            {{"a", nullptr}, {"b", {{"c", nullptr}, {"d", 1}}}, {"e", {{{"f", nullptr}}}}});
      },
      {}, true);
  get("/probe/stream", "probe_stream", [](Request&) {
    // The callback runs many times after this handler has returned, so its state lives in shared
    // pointers. Copies of the callback then share one flag and one deadline.
    auto sent = std::make_shared<bool>(false);
    // The deadline ends the stream after five seconds, even when the client never hangs up.
    auto until = std::make_shared<std::chrono::steady_clock::time_point>(
        std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return Response::chunked("text/event-stream; charset=utf-8",
                             [sent, until](http::ChunkSink& sink) {
                               // The first call sends the greeting event. Later calls write
                               // nothing: they wait 50 milliseconds and return true until the
                               // deadline passes, which keeps the connection open and quiet.
                               if (!*sent) {
                                 *sent = true;
                                 return sink.write("event: connected\ndata: {}\n\n");
                               }
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                               return std::chrono::steady_clock::now() < *until;
                             });
  });
  add("PUT", "/probe/count", [](Request& r) { return Response::json(r.params); },
      {http::required_query_param("count", ParamType::kInteger)});
  add("POST", "/probe/echo",
      [](Request& r) { return Response::bytes(r.body, "application/octet-stream"); });
  add("POST", "/probe/inspect", [](Request& r) {
    // Gives back the raw body and query string next to the number of parsed query parameters, so a
    // test can compare what was sent with what was understood.
    return Response::json(
        {{"body", r.body}, {"query", r.query_string}, {"params", r.query.size()}});
  });
  add("POST", "/probe/json-body", [](Request& r) { return Response::json(r.json_object()); });
  // Answers with the record from r.params, not with the raw body, so the effect of checking
  // against probe_record() is visible.
  add("POST", "/probe/record", [](Request& r) { return Response::json(r.params["data"]); },
      {http::body_param("data", probe_record())});
  add("POST", "/probe/upload",
      [](Request& r) {
        const http::FormPart* image = r.file("image");
        // Reports the size of the upload instead of its content, since arbitrary bytes need not be
        // valid text for a JSON string.
        return Response::json({{"filename", image->filename},
                               {"size", image->content.size()},
                               {"region", r.params["region"]}});
      },
      {http::file_param("image"), http::form_param("region", nullptr)});
  // The mounted handler repeats the path and method it was given, which shows what reaches it for
  // an address under /mcp.
  router.mount("/mcp", [](Request& r) {
    return Response::json({{"mount", r.path}, {"method", r.method}});
  });
}

// Has three outcomes: an empty optional when the refusal is already written to the response, true
// for a signed-in request, and false for one that is admitted without being signed in.
inline std::optional<bool> probe_gate(const httplib::Request& request,
                                      httplib::Response& response) {
  if (request.has_header("X-Probe-Refuse")) {
    // The text is the same as the detail in kProbeRefusal; change one and the other has to follow.
    server::deny(request, response, 401,
                 "API token required. Run on the server: tv-anpr server token");
    return std::nullopt;
  }
  return !request.has_header("X-Probe-Anonymous");
}

// Owns the application, the server and the thread that listens. The thread uses this object, so
// the thread must have ended before the members are destroyed.
class ProbeServer {
 public:
  // `docs_assets`: the folder of the documentation pages' browser files (none by default).
  explicit ProbeServer(http::ServerLimits limits = {}, std::filesystem::path docs_assets = {})
      : app_({"Probe", "The framework's probe.", "1.0"}) {
    app_.set_docs_assets(std::move(docs_assets));
    add_probe_routes(app_.router());
    // The cross-origin settings are captured by value, so one middleware object, made here, serves
    // all requests and lives as long as the handler.
    app_.add_middleware(
        [cors = http::CorsMiddleware({{"https://allowed.test"},
                                      {"GET", "POST", "PUT", "DELETE", "OPTIONS"},
                                      {"*"},
                                      {"Mcp-Session-Id"}})](
            http::Request& r, const http::Handler& next) { return cors.dispatch(r, next); });
    app_.add_middleware(http::PrettyJSONMiddleware::dispatch);
    // Made only after the routes and both middleware functions are in place, because the handler
    // is taken from the application here.
    server_ = std::make_unique<http::HttpServer>(app_.handler(), probe_gate, limits);
    // Port 0 asks the system for a free port, so several probes can run side by side. Binding on
    // this thread means port_ is set before anything else reads it.
    port_ = server_->bind("127.0.0.1", 0);
    // listen() blocks while the server runs, so it needs its own thread.
    serving_ = std::thread([this] { server_->listen(); });
  }
  ~ProbeServer() { stop(); }
  // Copying is ruled out because the listening thread holds a pointer to this very object.
  ProbeServer(const ProbeServer&) = delete;
  ProbeServer& operator=(const ProbeServer&) = delete;

  // May be called by a test and again by the destructor: the thread is joined only while it is
  // joinable. The server is stopped first, as join() would otherwise wait for a listen() that does
  // not return.
  void stop() {
    server_->stop();
    if (serving_.joinable()) serving_.join();
  }

  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  http::WebApp app_;
  std::unique_ptr<http::HttpServer> server_;
  int port_ = 0;
  std::thread serving_;
};

}  // namespace tavrin::testing
