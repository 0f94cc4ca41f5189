// The streamable-HTTP transport under /mcp on a real socket, driven by curl: the order of
// its checks, sessions (made only by initialize, capped, expiring when idle, ended by
// DELETE), the one-event answers and the 202 of notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/mcp_mount.hpp"
#include "core/errors.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/session_manager.hpp"
#include "server/http/http_server.hpp"
#include "server/http/pretty_json.hpp"
#include "server/http/web_app.hpp"
#include "server/state/server_state.hpp"
#include "support/curl.hpp"

namespace tavrin::mcp {
namespace {

using testing::CurlResult;
using testing::run_curl;

// Both types are needed: the table of refusals below shows that leaving out either one gives 406.
constexpr const char* kAccept = "Accept: application/json, text/event-stream";
constexpr const char* kJsonType = "Content-Type: application/json";
constexpr const char* kInitialize =
    R"({"jsonrpc": "2.0", "id": "init-1", "method": "initialize", "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "curl", "version": "1"}}})";
constexpr const char* kListTools = R"({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})";
// With two places, one session can be kept in use while the other runs out.
constexpr std::size_t kMaxSessions = 2;
constexpr std::chrono::seconds kIdle{60};

// The transport mounted in a small application (pretty JSON like the server's), with a
// session cap of two and a clock the test moves.
class McpTransport : public ::testing::Test {
 protected:
  // The middleware and the mount are in place before the handler is handed to the server, and the
  // session manager starts before a test body sends its first request.
  McpTransport() {
    app_.add_middleware(http::PrettyJSONMiddleware::dispatch);
    SessionLimits limits;
    limits.max_sessions = kMaxSessions;
    limits.idle_timeout = kIdle;
    // The shared offset is copied into the clock, so it does not depend on the fixture's address.
    // It is atomic because the test thread moves it while the server's side reads it.
    limits.now = [offset = offset_] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(offset->load()));
    };
    // The empty second argument stands where the McpMount test passes a factory of its own.
    server::mount_mcp(app_, {}, limits);
    server_ = std::make_unique<http::HttpServer>(app_.handler());
    // Port 0 lets the system choose a free port, and bind returns the one chosen. It must run
    // before the serving thread starts, so that port_ is set and the socket exists when listen is
    // called.
    port_ = server_->bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_->listen(); });
    server::mcp_startup();
  }
  // The manager stops first, then the HTTP server, whose listen call must return before the thread
  // can be joined. Without the join, destroying the running std::thread would terminate the
  // program. One test has already shut the manager down, so a second mcp_shutdown must do no harm.
  ~McpTransport() override {
    server::mcp_shutdown();
    server_->stop();
    serving_.join();
  }

  [[nodiscard]] std::string url(const std::string& path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void advance(std::chrono::seconds by) { *offset_ += by.count(); }
  // Dereferences the manager without a check, so a mount must have come first. The manager can
  // still be read after mcp_shutdown, which the stopped-manager test relies on.
  [[nodiscard]] static std::size_t open_sessions() {
    return server::mcp_session_manager().load()->sessions().size();
  }

  // A POST of `body` with the usual headers, then `extra` (a later header of the same name wins).
  [[nodiscard]] CurlResult post(const std::string& body, std::vector<std::string> extra = {},
                                const std::string& path = "/mcp") const {
    std::vector<std::string> args = {"-X", "POST", "-H", kAccept, "-H", kJsonType};
    for (auto& header : extra) {
      args.emplace_back("-H");
      args.push_back(std::move(header));
    }
    // --data-binary sends the body unchanged, which matters for the deliberately broken ones. A
    // body that begins with @ would be taken as a file name by curl.
    args.insert(args.end(), {"--data-binary", body, url(path)});
    return run_curl(args);
  }

  // A new session's id.
  [[nodiscard]] std::string open_session() const {
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // If opening fails the caller gets an empty id, and its later checks fail too.
    const CurlResult opened = post(kInitialize);
    EXPECT_EQ(opened.status, 200) << opened.body;
    return opened.header("Mcp-Session-Id").value_or("");
  }

  // The one message of an event-stream answer.
  [[nodiscard]] static Json event_data(const CurlResult& result) {
    // The prefix is cut off and the rest parsed as a single JSON value. The closing blank line is
    // mere whitespace to the parser, but a second event would make the parse fail.
    const std::string prefix = "event: message\ndata: ";
    EXPECT_EQ(result.body.rfind(prefix, 0), 0u) << result.body;
    EXPECT_EQ(result.body.substr(result.body.size() - 2), "\n\n");
    return Json::parse(result.body.substr(prefix.size()));
  }

  // Refusals arrive as plain JSON bodies, not as events, so they are parsed whole.
  static Json error_of(const CurlResult& result) { return Json::parse(result.body)["error"]; }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
  http::WebApp app_{http::AppInfo{"mcp transport", "", "1"}};
  std::unique_ptr<http::HttpServer> server_;
  int port_ = 0;
  std::thread serving_;
};

TEST_F(McpTransport, InitializeOpensASessionAndAnswersOneEvent) {
  const CurlResult opened = post(kInitialize);
  ASSERT_EQ(opened.status, 200);
  EXPECT_EQ(opened.header("Content-Type"), "text/event-stream");
  // The length is known up front, so the answer is a finished body and not a stream left open.
  EXPECT_EQ(opened.header("Content-Length"), std::to_string(opened.body.size()));
  const std::string session = opened.header("Mcp-Session-Id").value_or("");
  EXPECT_EQ(session.size(), 32u);
  const Json message = event_data(opened);
  EXPECT_EQ(message["id"], "init-1");
  EXPECT_EQ(message["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(message["result"]["serverInfo"]["name"], "tavrin-anpr");

  // The session id from initialize must go with each later request; the version header is
  // optional, as the calls below leave it out.
  const CurlResult listed = post(kListTools, {"Mcp-Session-Id: " + session, "MCP-Protocol-Version: 2025-06-18"});
  ASSERT_EQ(listed.status, 200);
  const Json tools = event_data(listed);
  EXPECT_EQ(tools["id"], 2);
  EXPECT_EQ(tools["result"]["tools"].size(), 5u);

  // /mcp/ and paths below it are the same endpoint.
  const CurlResult called = post(R"({"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": "nope"}})",
                                 {"Mcp-Session-Id: " + session}, "/mcp/");
  // A failed tool call is still a JSON-RPC result, with the failure told in its content.
  EXPECT_EQ(event_data(called)["result"]["content"][0]["text"], "Unknown tool: nope");
  EXPECT_EQ(event_data(called)["result"]["isError"], true);
  const CurlResult unknown = post(R"({"jsonrpc": "2.0", "id": 4, "method": "prompts/list"})",
                                  {"Mcp-Session-Id: " + session}, "/mcp/deeper");
  // An error from the MCP server itself also travels as an event, unlike the refusals in the next
  // test.
  EXPECT_EQ(event_data(unknown).dump(),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST_F(McpTransport, RefusesInTheOrderOfItsChecks) {
  const std::string session = "Mcp-Session-Id: " + open_session();
  // Rows with several faults at once prove the order. The first has an unknown session, a wrong
  // Accept and broken JSON, and 404 wins; the third has a wrong Accept and a wrong body type, and
  // 406 wins; the fourth has a wrong type and broken JSON, and 415 wins. A missing session is a
  // different case from an unknown one: it gives 400, not 404.
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    int status;
    int code;
  } rows[] = {
      {"unknown session before anything else", "{", {"Mcp-Session-Id: bogus", "Accept: text/html"}, 404, kSessionNotFound},
      {"Accept without the event stream", kListTools, {session, "Accept: application/json"}, 406, kServerError},
      {"Accept without JSON, before the body type", kListTools, {session, "Accept: text/event-stream", "Content-Type: text/plain"}, 406, kServerError},
      {"a body that is not JSON by type", "{", {session, "Content-Type: text/plain"}, 415, kServerError},
      {"bad JSON", "{", {session}, 400, kParseError},
      {"a batch", std::string("[") + kListTools + "]", {session}, 400, kInvalidRequest},
      {"not JSON-RPC", R"({"id": 1, "method": "ping"})", {session}, 400, kInvalidRequest},
      {"no session", kListTools, {}, 400, kServerError},
      {"an unsupported protocol version", kListTools, {session, "MCP-Protocol-Version: 1999-01-01"}, 400, kServerError},
      {"initialize inside a session", kInitialize, {session}, 400, kInvalidRequest},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const CurlResult result = post(row.body, row.headers);
    EXPECT_EQ(result.status, row.status) << result.body;
    EXPECT_EQ(error_of(result)["code"], row.code) << result.body;
  }
  // The one session is the one opened at the top of the test.
  EXPECT_EQ(open_sessions(), 1u) << "no refused request opened a session";
}

TEST_F(McpTransport, NotificationsGetAnEmpty202AndGetOffersNoStream) {
  const std::string session = "Mcp-Session-Id: " + open_session();
  const CurlResult noted = post(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})", {session});
  EXPECT_EQ(noted.status, 202);
  EXPECT_EQ(noted.body, "");
  // A response from the client is taken in the same way as a notification, even though the server
  // asked nothing.
  EXPECT_EQ(post(R"({"jsonrpc": "2.0", "id": "s1", "result": {}})", {session}).status, 202);

  // The session is checked before the method: a valid session gets 405 for GET, an unknown one 404
  // and a missing one 400. curl sends GET when no method or body is given.
  const CurlResult get = run_curl({"-H", "Accept: text/event-stream", "-H", session, url()});
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("Allow"), "POST, DELETE");
  EXPECT_EQ(run_curl({"-H", "Mcp-Session-Id: bogus", url()}).status, 404);
  EXPECT_EQ(run_curl({url()}).status, 400);
  const CurlResult put = run_curl({"-X", "PUT", "-H", session, url()});
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.header("Allow"), "POST, DELETE");
}

TEST_F(McpTransport, DeleteEndsTheSession) {
  const std::string session = "Mcp-Session-Id: " + open_session();
  // Without a session header nothing is ended, so the open session is still there for the next
  // line to delete.
  EXPECT_EQ(run_curl({"-X", "DELETE", url()}).status, 400);
  EXPECT_EQ(run_curl({"-X", "DELETE", "-H", session, url()}).status, 200);
  // An ended session is answered just like one that never existed, and so is a second DELETE.
  EXPECT_EQ(post(kListTools, {session}).status, 404);
  EXPECT_EQ(run_curl({"-X", "DELETE", "-H", session, url()}).status, 404);
  EXPECT_EQ(open_sessions(), 0u);
}

TEST_F(McpTransport, SessionsAreCappedAndExpireWhenIdle) {
  const std::string first = "Mcp-Session-Id: " + open_session();
  const std::string second = "Mcp-Session-Id: " + open_session();
  // A refused initialize carries no session id that a client could mistake for a usable one.
  const CurlResult full = post(kInitialize);
  EXPECT_EQ(full.status, 503);
  EXPECT_FALSE(full.header("Mcp-Session-Id"));

  // At second 59 the first session is used; at 60 it has been idle for 1 second and the second for
  // the full 60, so only the second expires.
  advance(kIdle - std::chrono::seconds(1));
  EXPECT_EQ(post(kListTools, {first}).status, 200) << "use keeps the first alive";
  advance(std::chrono::seconds(1));
  EXPECT_EQ(post(kListTools, {second}).status, 404) << "the second was idle for the timeout";
  EXPECT_EQ(post(kInitialize).status, 200) << "its place is free again";
  // The new session took the expired one's place and did not push out the first.
  EXPECT_EQ(post(kListTools, {first}).status, 200);
}

TEST_F(McpTransport, AStoppedManagerServesNothing) {
  const std::string session = "Mcp-Session-Id: " + open_session();
  // Only the manager stops here; the HTTP server keeps listening and can therefore still answer
  // 503.
  server::mcp_shutdown();
  EXPECT_EQ(open_sessions(), 0u);
  // The session is gone by now, yet the answer is 503 and not 404, so the stopped manager is
  // noticed before the session is looked up.
  EXPECT_EQ(post(kListTools, {session}).status, 503);
  EXPECT_EQ(post(kInitialize).status, 503);
}

// The lines of the server log that begin with `prefix`, with their levels.
std::vector<std::string> logged(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const auto& entry : server::state().log_queue.snapshot()) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (entry.message.rfind(prefix, 0) == 0) lines.push_back(entry.level + " " + entry.message);
  }
  return lines;
}

TEST(McpMount, AFailedMountLogsOneWarningAndLeavesTheRoutesAsTheyWere) {
  http::WebApp app(http::AppInfo{"mount", "", "1"});
  // The factory's exception stays inside mount_mcp, so the application can go on adding routes.
  server::mount_mcp(app, []() -> std::shared_ptr<McpServer> { throw RuntimeError("no transport"); });
  app.router().add(http::Route("GET", "/ping", "ping", [](http::Request&) {
    return http::Response::json("pong");
  }));
  // The log belongs to the whole process, so expecting exactly one line relies on no other test in
  // it failing a mount.
  EXPECT_EQ(logged("MCP mount skipped: "), std::vector<std::string>{"warning MCP mount skipped: no transport"});

  // The handler is called directly, with no socket or server thread.
  const http::Handler handler = app.handler();
  http::Request request;
  request.method = "POST";
  request.path = "/mcp/";
  EXPECT_EQ(handler(request).status, 404);
  request.method = "GET";
  request.path = "/ping";
  EXPECT_EQ(handler(request).status, 200);
}

}  // namespace
}  // namespace tavrin::mcp
