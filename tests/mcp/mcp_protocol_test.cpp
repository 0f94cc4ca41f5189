// The pieces of the agent endpoint below HTTP: JSON-RPC messages, protocol versions, the
// bounded session store, the tool catalogue and the low-level server's answers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/errors.hpp"
#include "mcp/agent_tool_server.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/protocol_versions.hpp"
#include "mcp/session_store.hpp"

namespace tavrin::mcp {
namespace {

// Text must be well-formed JSON: Json::parse sees it before parse_message does, so the cases built
// on this helper exercise only the rules for messages.
JsonRpcMessage parsed(const std::string& text) { return parse_message(Json::parse(text)); }

TEST(JsonRpc, ClassifiesMessagesAndKeepsTheirIdsAsSent) {
  const JsonRpcMessage request = parsed(R"({"jsonrpc": "2.0", "id": "a-1", "method": "ping"})");
  EXPECT_EQ(request.kind, JsonRpcMessage::Kind::kRequest);
  EXPECT_EQ(request.id, "a-1");
  // A request sent without params comes out with an empty object, not null.
  EXPECT_EQ(request.params, Json::object());
  // The fractional id 7.5 passes through parsing and back out unchanged. Comparing the dumped text
  // also pins the order of the keys.
  EXPECT_EQ(result_message(parsed(R"({"jsonrpc": "2.0", "id": 7.5, "method": "x"})").id, 1).dump(),
            R"({"jsonrpc":"2.0","id":7.5,"result":1})");

  const JsonRpcMessage note = parsed(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})");
  EXPECT_EQ(note.kind, JsonRpcMessage::Kind::kNotification);
  // An id with a result and no method makes a response. The next test shows that having neither
  // result nor error, or both, is refused.
  EXPECT_EQ(parsed(R"({"jsonrpc": "2.0", "id": 3, "result": {}})").kind, JsonRpcMessage::Kind::kResponse);
  EXPECT_EQ(error_message(4, kMethodNotFound, "Method not found").dump(),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST(JsonRpc, RefusesWhatIsNoSingleMessage) {
  // Each text is valid JSON that breaks the message rules: a batch, a bare string, a missing or
  // wrong version, an object or null as id, a method that is no string, params given as an array,
  // and an id with neither or both of result and error. JSON-RPC itself permits params as an
  // array; this parser takes only objects.
  for (const char* text : {
           R"([{"jsonrpc": "2.0", "id": 1, "method": "ping"}])",
           R"("ping")",
           R"({"id": 1, "method": "ping"})",
           R"({"jsonrpc": "1.0", "id": 1, "method": "ping"})",
           R"({"jsonrpc": "2.0", "id": {"a": 1}, "method": "ping"})",
           R"({"jsonrpc": "2.0", "id": null, "method": "ping"})",
           R"({"jsonrpc": "2.0", "id": 1, "method": 5})",
           R"({"jsonrpc": "2.0", "id": 1, "method": "ping", "params": [1]})",
           R"({"jsonrpc": "2.0", "id": 1})",
           R"({"jsonrpc": "2.0", "id": 1, "result": 1, "error": {}})",
       }) {
    SCOPED_TRACE(text);
    try {
      (void)parsed(text);
      // Reached only when parsing returned normally. It records the failure and lets the loop go
      // on to the remaining texts.
      ADD_FAILURE() << "accepted";
    } catch (const JsonRpcError& error) {
      EXPECT_EQ(error.code(), kInvalidRequest);
    }
  }
}

TEST(ProtocolVersions, TheClientsWhenSupportedElseTheNewest) {
  // Supported versions are echoed even when they are not the newest; anything else gets the newest
  // instead of an error.
  EXPECT_EQ(negotiate_version("2025-06-18"), "2025-06-18");
  EXPECT_EQ(negotiate_version("2024-11-05"), "2024-11-05");
  EXPECT_EQ(negotiate_version("2024-10-07"), "2025-11-25");
  EXPECT_EQ(negotiate_version(""), "2025-11-25");
  // A version one day later than the newest is still unsupported, so being recent is not enough.
  EXPECT_FALSE(supported_version("2025-11-26"));
}

// A clock the test moves by hand.
struct ManualClock {
  // Held by shared pointer so that the clock function given to a store and the test's own copy
  // read the same time point.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  SessionLimits limits(std::size_t max_sessions, std::chrono::seconds idle) const {
    SessionLimits limits;
    limits.max_sessions = max_sessions;
    limits.idle_timeout = idle;
    // Captures the pointer by value and not `this`, so the function stays valid even if it
    // outlives the ManualClock.
    limits.now = [now = now] { return *now; };
    return limits;
  }
  // Can be const because it changes the time pointed to and not the pointer, which lets a test
  // hold the clock as const.
  void advance(std::chrono::seconds by) const { *now += by; }
};

TEST(SessionStore, IdsAreRandom128BitHex) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = random_session_id();
    // 32 hex digits of 4 bits each make the 128 bits.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  // The set drops duplicates, so a size of 100 means that no id repeated.
  EXPECT_EQ(ids.size(), 100u);
}

TEST(SessionStore, BoundedByCountAndIdleTime) {
  const ManualClock clock;
  SessionStore store(clock.limits(2, std::chrono::seconds(60)));
  const auto first = store.open("2025-06-18");
  const auto second = store.open("2025-11-25");
  // Asserted, not just expected, because the lines below dereference both optionals.
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(store.open("2025-11-25")) << "a third session past the cap";
  // touch returns the version the session was opened with and restarts its idle time.
  EXPECT_EQ(store.touch(*first), "2025-06-18");
  EXPECT_FALSE(store.touch("0123456789abcdef0123456789abcdef"));

  // Both sessions were last used at second 0. At 59 the first is touched; at 60 the second has
  // been idle for 60 seconds, and reaching the timeout exactly already counts as expired.
  clock.advance(std::chrono::seconds(59));
  EXPECT_TRUE(store.touch(*first)) << "use keeps a session alive";
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(store.touch(*second)) << "idle for the whole timeout";
  ASSERT_TRUE(store.open("2025-11-25")) << "the expired session's place is free";
  EXPECT_FALSE(store.open("2025-11-25"));

  // The time is now 120: the first session has been idle for 61 seconds since its touch at 59, and
  // the one opened at 60 for exactly 60, so the sweep removes both.
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(store.sweep(), 2u);
  EXPECT_EQ(store.size(), 0u);
  const auto third = store.open("2025-11-25");
  ASSERT_TRUE(third);
  // close reports whether there was a session to end, so closing the same id again gives false.
  EXPECT_TRUE(store.close(*third));
  EXPECT_FALSE(store.touch(*third));
  EXPECT_FALSE(store.close(*third));
}

// A file that cannot be opened yields empty text, so a missing fixture shows up as a failure of
// Json::parse in the caller.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ToolCatalogue, ListsTheFiveToolsExactlyAsTheFixture) {
  // TAVRIN_MCP_FIXTURES must be a string literal supplied by the build, since it is joined to the
  // file name by literal concatenation.
  const Json fixture = Json::parse(read_file(TAVRIN_MCP_FIXTURES "/tools.json"));
  const auto server = create_mcp_server();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->name(), "tavrin-anpr");
  JsonRpcMessage list;
  list.method = "tools/list";
  // Compared as text, so the order of every key counts too.
  EXPECT_EQ(server->answer(list).dump(), Json({{"tools", fixture}}).dump());
}

TEST(McpServer, AnswersTheProtocolsRequests) {
  const auto server = create_mcp_server();
  const Json initialized = server->initialize_result({{"protocolVersion", "2025-03-26"}});
  EXPECT_EQ(initialized["protocolVersion"], "2025-03-26");
  EXPECT_EQ(initialized["capabilities"].dump(), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(initialized["serverInfo"]["name"], "tavrin-anpr");
  // A missing protocolVersion is an error, unlike an unsupported one, which is negotiated.
  EXPECT_THROW((void)server->initialize_result(Json::object()), JsonRpcError);

  JsonRpcMessage request;
  request.method = "ping";
  // answer returns the bare result; the JSON-RPC envelope with the id is not part of it.
  EXPECT_EQ(server->answer(request), Json::object());

  request.method = "tools/call";
  request.params = {{"name", "list_regions"}};
  // The tool's answer is JSON carried as a string inside the text item, hence the escaped quotes.
  // Leaving out the arguments is accepted.
  EXPECT_EQ(server->answer(request).dump(),
            R"({"content":[{"type":"text","text":"{\"major_regions\": [\"euplus\", \"na\", \"korea\", \"china\", \"japan\", \"univ\"]}"}],"isError":false})");
  request.params = {{"name", "nope"}};
  // An unknown tool gives a normal result marked isError, whereas malformed params below throw a
  // JSON-RPC error.
  EXPECT_EQ(server->answer(request)["isError"], true);

  // Returns 0 when nothing was thrown, which matches none of the expected codes, so a wrongly
  // accepted message fails the comparison.
  const auto code_of = [&](const JsonRpcMessage& message) {
    try {
      (void)server->answer(message);
    } catch (const JsonRpcError& error) {
      return error.code();
    }
    return 0;
  };
  request.params = {{"name", 5}};
  EXPECT_EQ(code_of(request), kInvalidParams);
  request.params = {{"name", "list_regions"}, {"arguments", "x"}};
  EXPECT_EQ(code_of(request), kInvalidParams);
  // The params still hold the bad arguments of the previous step, so this also shows that the
  // method is looked up before its params are judged.
  request.method = "resources/list";
  EXPECT_EQ(code_of(request), kMethodNotFound);
}

// A failed call is marked as an error and says in words which tool failed and why; text
// that is not UTF-8 keeps its ASCII part.
TEST(CallToolHandler, FailuresAreMarkedAndSaidInWords) {
  struct Case {
    std::string name;
    Json arguments;
    std::string text;
  };
  // The valid two-byte character is kept, while the lone 0xff byte is dropped and leaves "npe".
  // The letter after each escape must not be a hex digit, or the compiler would read it as part of
  // the escape.
  const std::vector<Case> cases = {
      {"nope", Json::object(), "Unknown tool: nope"},
      {"n\xc3\xb6pe", Json::object(), "Unknown tool: n\xc3\xb6pe"},
      {"n\xffpe", Json::object(), "Unknown tool: npe"},
      {"get_history", {{"limit", "5"}}, "The tool get_history failed: limit must be an integer"},
      {"detect_plate", Json::object(),
       "Could not recognise the image (detect_plate): the argument 'image_base64' is missing"},
  };
  for (const auto& [name, arguments, text] : cases) {
    const auto answer = call_tool_handler(name, arguments);
    EXPECT_TRUE(answer.is_error) << text;
    EXPECT_EQ(answer.content.dump(), Json::array({{{"type", "text"}, {"text", text}}}).dump());
  }
  const auto listed = call_tool_handler("list_regions", Json::object());
  EXPECT_FALSE(listed.is_error);
  EXPECT_EQ(listed.content[0]["text"],
            R"({"major_regions": ["euplus", "na", "korea", "china", "japan", "univ"]})");
}

}  // namespace
}  // namespace tavrin::mcp
