// The HTTP framework on a real socket: the probe application (probe_app.hpp) served by the
// real adapter, driven by curl. Covers the answers the framework makes itself, the pretty
// JSON and cross-origin layers, the gate, and the HTTP library's pitfalls.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/errors.hpp"
#include "server/probe_app.hpp"
#include "support/curl.hpp"

namespace tavrin::testing {
namespace {

const std::string kIndentedProbe =
    "{\n  \"name\": \"Plate\",\n  \"text\": \"\uac00\ub098\ub2e4 \u4eacA12345\",\n"
    "  \"signed_in\": true,\n  \"values\": [\n    1,\n    2.5,\n    {},\n    []\n  ]\n}";

// The upload test expects this picture's name and its size of 99069 bytes, so swapping the sample
// breaks that test as well.
std::string scene_path() { return std::string(TAVRIN_SOURCE_DIR) + "/samples/scene-01.jpg"; }

// One server and one scratch folder serve the whole suite, since starting a server for each test
// would cost time. The tests therefore share its state and must not stop it or change how it
// answers.
class ServerFramework : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    http::ServerLimits limits;
    // 4 << 20 is 4,194,304 bytes. The cap sits between the 2 MB and 5 MB blobs of the unread-body
    // test, so the first is refused only by the gate and the second by its size; the sample scene
    // fits well below it.
    limits.max_body_bytes = std::size_t{4} << 20;
    server_ = std::make_unique<ProbeServer>(limits);
    scratch_ = std::make_unique<TempDir>("tavrin-framework");
  }
  static void TearDownTestSuite() {
    // The server goes first, so nothing is being served any more when its scratch folder is
    // removed. Without these resets both would live on until the static objects are destroyed at
    // program exit.
    server_.reset();
    scratch_.reset();
  }

  static std::string url(const std::string& path) { return server_->url(path); }

  // A file of `size` bytes in the scratch folder.
  static std::string blob(std::size_t size) {
    // The size is part of the name, so a second call with the same size reuses the file and two
    // sizes never overwrite each other.
    const auto path = scratch_->path() / ("blob-" + std::to_string(size));
    if (!std::filesystem::exists(path)) write_file(path, std::string(size, 'x'));
    return path.string();
  }

  static std::unique_ptr<ProbeServer> server_;
  static std::unique_ptr<TempDir> scratch_;
};

// Both pointers are empty until SetUpTestSuite runs. url() and blob() dereference them, so they
// can be called inside a test body but not from a static initialiser.
std::unique_ptr<ProbeServer> ServerFramework::server_;
std::unique_ptr<TempDir> ServerFramework::scratch_;

TEST_F(ServerFramework, PrettyJsonIndentsEveryJsonAnswerUnlessPrettyIsFalse) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  // Only the exact value "false" switches indentation off: "False" and "0" still give the indented
  // body. A body that does not parse as JSON, an empty one and an HTML one come back unchanged,
  // and an error answer is indented like a good one.
  const std::vector<Case> cases = {
      {"/probe/json", 200, kIndentedProbe, "application/json"},
      {"/probe/json?pretty=false", 200,
       "{\"name\":\"Plate\",\"text\":\"\uac00\ub098\ub2e4 \u4eacA12345\",\"signed_in\":true,"
       "\"values\":[1,2.5,{},[]]}",
       "application/json"},
      {"/probe/json?pretty=False", 200, kIndentedProbe, "application/json"},
      {"/probe/json?pretty=0", 200, kIndentedProbe, "application/json"},
      {"/probe/raw/charset", 200, "{\n  \"a\": [\n    1,\n    2\n  ]\n}", "application/json"},
      {"/probe/raw/bad", 200, "{not json", "application/json"},
      {"/probe/raw/empty", 200, "", "application/json"},
      {"/probe/raw/html", 200, "<p>{\"a\": 1}</p>", "text/html; charset=utf-8"},
      {"/probe/missing", 404, "{\n  \"detail\": \"Image not found\"\n}", "application/json"},
  };
  for (const auto& c : cases) {
    const CurlResult r = run_curl({url(c.path)});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.path;
    // The length must be that of the body after indenting, counted in bytes. The
    // /probe/raw/charset answer, for instance, is 29 bytes long with its line breaks and spaces; a
    // length taken before indenting would make the client cut the body short.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << c.path;
  }
}

// Nearly all the URLs carry pretty=false, which keeps the expected bodies on one line and shows
// that the extra query parameter does not disturb validation.
TEST_F(ServerFramework, RouterAnswersInTableOrderAndRefusesWhatDoesNotFit) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body;
  };
  // Order matters for /probe/items/search: if the item_id route were tried first, "search" would
  // fail as an integer and give 422. A value that fails its type gives 422, as "abc" does, while
  // /probe/digits/12a gives 404 because the path itself does not match. The /mcp mount takes its
  // own path, a trailing slash and deeper paths with either method tried, but not /mcpx, which
  // merely starts with the same letters.
  const std::vector<Case> cases = {
      {{url("/nope?pretty=false")}, 404, R"({"detail":"Not Found"})"},
      {{"-X", "DELETE", url("/probe/json?pretty=false")},
       405,
       R"({"detail":"Method Not Allowed"})"},
      {{url("/probe/items/abc?pretty=false")},
       422,
       R"({"detail":[{"type":"int_parsing","loc":["path","item_id"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"abc"}]})"},
      {{"-X", "PUT", url("/probe/count?pretty=false")},
       422,
       R"({"detail":[{"type":"missing","loc":["query","count"],"msg":"Field required","input":null}]})"},
      {{"-X", "PUT", url("/probe/count?count=8&pretty=false")}, 200, R"({"count":8})"},
      {{url("/probe/items/search?limit=5&ratio=2&flag=yes&pretty=false")},
       200,
       R"({"limit":5,"ratio":2.0,"flag":true})"},
      {{url("/probe/items/search?flag=maybe&pretty=false")},
       422,
       R"({"detail":[{"type":"bool_parsing","loc":["query","flag"],"msg":"Input should be a valid boolean, unable to interpret input","input":"maybe"}]})"},
      {{url("/probe/items/7?pretty=false")}, 200, R"({"item_id":7})"},
      {{url("/probe/digits/12a?pretty=false")}, 404, R"({"detail":"Not Found"})"},
      {{url("/probe/digits/12?pretty=false")}, 200, R"({"code":"12"})"},
      {{url("/probe/crash?pretty=false")}, 500, R"({"detail":"Internal Server Error"})"},
      {{url("/probe/nulls?pretty=false")}, 200, R"({"b":{"d":1},"e":[{}]})"},
      {{url("/mcp?pretty=false")}, 200, R"({"mount":"/mcp","method":"GET"})"},
      {{"-X", "DELETE", url("/mcp/?pretty=false")}, 200, R"({"mount":"/mcp/","method":"DELETE"})"},
      {{url("/mcp/a/b?pretty=false")}, 200, R"({"mount":"/mcp/a/b","method":"GET"})"},
      {{url("/mcpx?pretty=false")}, 404, R"({"detail":"Not Found"})"},
  };
  for (const auto& c : cases) {
    const CurlResult r = run_curl(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.body, c.body) << c.args.back();
  }
  // A 405 answer has to name the methods that the path does accept.
  EXPECT_EQ(run_curl({"-X", "DELETE", url("/probe/json")}).header("Allow"), "GET");
  // The HTTP library's own refusals get a JSON body too.
  const CurlResult too_long = run_curl({url("/probe/json?x=" + std::string(9000, 'x'))});
  // The 9000 letters push the request line past the library's limit, so no route is reached. The
  // body is indented because this URL has no pretty=false.
  EXPECT_EQ(too_long.status, 414);
  EXPECT_EQ(too_long.body, "{\n  \"detail\": \"URI Too Long\"\n}");
  // HEAD is answered from the GET route: no body is sent, but Content-Length is still that of the
  // indented body a GET would return.
  const CurlResult head = run_curl({"-I", url("/probe/json")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kIndentedProbe.size()));
}

TEST_F(ServerFramework, JsonBodiesRecordsAndUploads) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body;
  };
  const std::string json_body = url("/probe/json-body?pretty=false");
  const std::string record = url("/probe/record?pretty=false");
  const std::string upload = url("/probe/upload?pretty=false");
  // The first endpoint gives back the object with its keys in the order sent, "b" before "a". The
  // record endpoint keeps its declared fields, drops "extra" and fills an absent region with null.
  // The error's "loc" tells two failures apart: no body at all is reported at ["body"], while {}
  // is reported at ["body","image"].
  const std::vector<Case> cases = {
      {{"--data-binary", R"({"b":1,"a":"é"})", json_body}, 200, R"({"b":1,"a":"é"})"},
      {{"--data-binary", "[1]", json_body},
       400,
       R"({"detail":"Invalid JSON body: expected a JSON object"})"},
      {{"--data-binary", R"({"image":"x"})", record}, 200, R"({"image":"x","region":null})"},
      {{"--data-binary", R"({"image":"x","region":"kr","extra":1})", record},
       200,
       R"({"image":"x","region":"kr"})"},
      {{"--data-binary", "{}", record},
       422,
       R"({"detail":[{"type":"missing","loc":["body","image"],"msg":"Field required","input":{}}]})"},
      {{"--data-binary", R"({"image":5})", record},
       422,
       R"({"detail":[{"type":"string_type","loc":["body","image"],"msg":"Input should be a valid string","input":5}]})"},
      {{"--data-binary", "[1]", record},
       422,
       R"({"detail":[{"type":"model_attributes_type","loc":["body"],"msg":"Input should be a valid dictionary or object to extract fields from","input":[1]}]})"},
      {{"-X", "POST", record},
       422,
       R"({"detail":[{"type":"missing","loc":["body"],"msg":"Field required","input":null}]})"},
      {{"-F", "image=@" + scene_path(), "-F", "region=kr", upload},
       200,
       R"({"filename":"scene-01.jpg","size":99069,"region":"kr"})"},
      {{"-F", "region=kr", upload},
       422,
       R"({"detail":[{"type":"missing","loc":["body","image"],"msg":"Field required","input":null}]})"},
  };
  for (const auto& c : cases) {
    const CurlResult r = run_curl(c.args);
    // Several cases share one URL, so the message shows the first two arguments instead. A new
    // case needs at least two, because args[1] is read without a check.
    EXPECT_EQ(r.status, c.status) << c.args.front() << " " << c.args[1];
    EXPECT_EQ(r.body, c.body) << c.args.front() << " " << c.args[1];
  }
  const CurlResult bad = run_curl({"--data-binary", "{bad", json_body});
  EXPECT_EQ(bad.status, 400);
  // rfind with position 0 is a starts-with test. The rest of the message comes from the parser, so
  // its wording is left open and is printed on failure.
  EXPECT_EQ(bad.body.rfind(R"({"detail":"Invalid JSON body: )", 0), 0u) << bad.body;
  // The same broken text gives 400 at the plain JSON endpoint but 422 here, where it is reported
  // in the validation error format.
  const CurlResult bad_record = run_curl({"--data-binary", "{bad", record});
  EXPECT_EQ(bad_record.status, 422);
  EXPECT_NE(bad_record.body.find(R"("type":"json_invalid")"), std::string::npos) << bad_record.body;
}

TEST_F(ServerFramework, CrossOriginHeadersAndPreflights) {
  const std::string allowed = "Origin: https://allowed.test";
  // The answer names the one origin that asked, not a wildcard, so it differs between origins.
  // "Vary: Origin" tells caches not to hand one origin's copy to another.
  const CurlResult simple = run_curl({"-H", allowed, url("/probe/json")});
  EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), "https://allowed.test");
  EXPECT_EQ(simple.header("Vary"), "Origin");
  EXPECT_EQ(simple.header("Access-Control-Expose-Headers"), "Mcp-Session-Id");
  EXPECT_EQ(simple.body, kIndentedProbe);

  // A foreign origin does not make the request fail: the server answers 200 and leaves the header
  // out. It is the browser that then keeps the body from the calling page.
  const CurlResult foreign = run_curl({"-H", "Origin: https://evil.test", url("/probe/json")});
  EXPECT_EQ(foreign.status, 200);
  EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));

  // A preflight is an OPTIONS request with both Origin and Access-Control-Request-Method. The
  // cross-origin layer answers it itself, with plain text bodies that the JSON indentation leaves
  // alone.
  const auto preflight = [&](const std::string& origin, const std::string& method) {
    return run_curl({"-X", "OPTIONS", "-H", "Origin: " + origin, "-H",
                     "Access-Control-Request-Method: " + method, "-H",
                     "Access-Control-Request-Headers: X-Custom", url("/probe/count")});
  };
  const CurlResult ok = preflight("https://allowed.test", "PUT");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "https://allowed.test");
  EXPECT_EQ(ok.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  // The allowed headers are the requested ones sent back, here X-Custom, while the allowed methods
  // are a fixed list.
  EXPECT_EQ(ok.header("Access-Control-Allow-Headers"), "X-Custom");
  const CurlResult bad_origin = preflight("https://evil.test", "PUT");
  EXPECT_EQ(bad_origin.status, 400);
  EXPECT_EQ(bad_origin.body, "Disallowed CORS origin");
  EXPECT_FALSE(bad_origin.header("Access-Control-Allow-Origin"));
  // The origin is accepted here, so the refusal comes from PATCH not being in the list of methods
  // above.
  EXPECT_EQ(preflight("https://allowed.test", "PATCH").body, "Disallowed CORS method");
}

TEST_F(ServerFramework, GateRefusalsAreCompactWithoutCrossOriginHeaders) {
  // The origin is an allowed one, so the missing headers can only come from the gate's answer not
  // passing through the cross-origin layer. The body is compared without pretty=false in the URL,
  // which shows that the indenting layer is not applied either.
  const CurlResult refused = run_curl(
      {"-H", "X-Probe-Refuse: 1", "-H", "Origin: https://allowed.test", url("/probe/json")});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, kProbeRefusal);
  EXPECT_FALSE(refused.header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(refused.header("Access-Control-Expose-Headers"));

  // This header lets the request through the gate without a signed-in user, and the handler sees
  // that: "signed_in" turns from true to false.
  const CurlResult anonymous =
      run_curl({"-H", "X-Probe-Anonymous: 1", url("/probe/json?pretty=false")});
  EXPECT_NE(anonymous.body.find(R"("signed_in":false)"), std::string::npos) << anonymous.body;
}

TEST_F(ServerFramework, BodilessPostIsAnsweredAtOnce) {
  // curl -X POST sends no Content-Length; the library would wait for a body until its
  // read time-out. Timed by curl itself, so a loaded machine's process start does not count.
  const CurlResult r =
      run_curl({"-X", "POST", "-w", "%{time_total}", url("/probe/inspect?pretty=false")});
  EXPECT_EQ(r.body, R"({"body":"","query":"pretty=false","params":1})");
  // The -w option makes curl print the total time in seconds, which run_curl returns in codes. One
  // second is a wide margin for a local answer but far too short for a read time-out to hide in.
  EXPECT_LT(std::stod(r.codes), 1.0);
}

TEST_F(ServerFramework, RawBodiesArriveByteForByteWhateverTheirType) {
  // A JPEG holds bytes that are not valid text, so a conversion of encoding or line ends on the
  // way in or out would show up as a difference.
  const std::string scene = read_file(scene_path());
  EXPECT_EQ(run_curl({"--data-binary", "@" + scene_path(), url("/probe/echo")}).body, scene);
  // A chunked body arrives without a Content-Length, so the server has to put it together from its
  // pieces and still return the same bytes.
  EXPECT_EQ(run_curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + scene_path(),
                      url("/probe/echo")})
                .body,
            scene);
  // An urlencoded body (curl's --data-binary type) stays the body: nothing leaks into the
  // query, so its "pretty=false" does not switch the indentation off.
  const CurlResult small = run_curl({"--data-binary", "pretty=false&x=1", url("/probe/inspect")});
  EXPECT_EQ(small.body,
            "{\n  \"body\": \"pretty=false&x=1\",\n  \"query\": \"\",\n  \"params\": 0\n}");
}

// Each case sends two requests from one curl process, which may reuse the connection. Body bytes
// left unread there would be parsed as the start of the second request, so the server must either
// drain them or close the connection.
TEST_F(ServerFramework, UnreadBodiesNeverBecomeTheNextRequest) {
  const std::string two_mb = blob(std::size_t{2} << 20);
  const std::string five_mb = blob(std::size_t{5} << 20);
  // The second answer goes to its own file, so it can be checked apart from the first one's body.
  const auto second_body = scratch_->path() / "second";
  struct Case {
    std::string name;
    std::vector<std::string> first;  // options and URL of the first request
    // The two status codes printed one after the other: "401200" is a refusal with 401 followed by
    // a good answer with 200.
    std::string codes;
  };
  const std::string echo = url("/probe/echo");
  // For a large body curl first sends "Expect: 100-continue" and waits, so an early refusal can
  // arrive before the body does. An empty "Expect:" header removes that step and the body is sent
  // at once. The chunked case announces no length, so the cap can only be noticed while reading.
  const std::vector<Case> cases = {
      {"refused, with 100-continue",
       {"-H", "X-Probe-Refuse: 1", "--data-binary", "@" + two_mb, echo},
       "401200"},
      {"refused, without 100-continue",
       {"-H", "X-Probe-Refuse: 1", "-H", "Expect:", "--data-binary", "@" + two_mb, echo},
       "401200"},
      {"over the cap", {"--data-binary", "@" + five_mb, echo}, "413200"},
      {"over the cap, no 100-continue",
       {"-H", "Expect:", "--data-binary", "@" + five_mb, echo},
       "413200"},
      {"chunked over the cap",
       {"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + five_mb, echo},
       "413200"},
      // The library never reads a GET's body: the answer closes the connection.
      {"body on a GET",
       {"-X", "GET", "--data-binary", "@" + blob(1024), url("/probe/json")},
       "200200"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.first;
    // --next starts a fresh set of options, so the silent flag, output file and code format must
    // be given again for the second request.
    args.insert(args.end(), {"--next", "-s", "-o", second_body.string(), "-w", "%{http_code}",
                             url("/probe/json?pretty=false")});
    const CurlResult r = run_curl(args);
    EXPECT_EQ(r.codes, c.codes) << c.name << ": " << r.stderr_text;
    // A status of 200 alone does not show which answer came back; the name in the body proves that
    // the second request reached its own handler.
    EXPECT_NE(read_file(second_body).find(R"("name":"Plate")"), std::string::npos) << c.name;
  }
  const CurlResult over =
      run_curl({"-H", "Expect:", "--data-binary", "@" + five_mb, url("/probe/echo?pretty=false")});
  EXPECT_EQ(over.body, R"({"detail":"Request body too large"})");
}

TEST_F(ServerFramework, EventStreamsArriveAtOnceUncompressed) {
  // -N switches off curl's output buffering, --compressed offers compression so that the server
  // has the chance to use it, and -m 1 ends the otherwise endless request after a second. The
  // first event must be there by then, so a server that held it back would fail.
  const CurlResult r = run_curl({"-N", "--compressed", "-m", "1", url("/probe/stream")});
  EXPECT_EQ(r.exit_code, 28);  // cut off by -m while the stream is still open
  EXPECT_EQ(r.body, "event: connected\ndata: {}\n\n");
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  EXPECT_FALSE(r.header("Content-Encoding"));
}

TEST_F(ServerFramework, DescriptionComesFromTheTable) {
  const auto document = nlohmann::ordered_json::parse(run_curl({url("/openapi.json")}).body);
  EXPECT_EQ(document["openapi"], "3.1.0");
  EXPECT_EQ(document["info"]["title"], "Probe");
  const auto& count = document["paths"]["/probe/count"]["put"];
  EXPECT_EQ(count["parameters"][0]["name"], "count");
  // This matches the router's behaviour: a PUT to /probe/count without count gives 422, and that
  // answer is described below under the same method.
  EXPECT_EQ(count["parameters"][0]["required"], true);
  EXPECT_EQ(count["responses"]["422"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/HTTPValidationError");
  EXPECT_TRUE(document["components"]["schemas"].contains("HTTPValidationError"));
  EXPECT_EQ(document["paths"]["/probe/json"]["get"]["tags"][0], "Probe");
  // The documentation's own routes are served but must stay out of the description, which lists
  // the application's operations.
  for (const char* hidden : {"/docs", "/redoc", "/openapi.json", "/docs/assets/{name}"}) {
    EXPECT_FALSE(document["paths"].contains(hidden)) << hidden;
  }
  // No credentials declared: no security requirement.
  EXPECT_FALSE(document.contains("security"));
}

TEST(DocumentationPages, ComeFromTheAssetsFolderAndSayWhatIsMissing) {
  // The folder is incomplete on purpose: Swagger UI's two files are there, ReDoc's bundle is not,
  // and package.json stands for a file that exists but must not be served.
  TempDir assets("tavrin-docs-assets");
  std::filesystem::create_directories(assets.path() / "swagger-ui");
  write_file(assets.path() / "swagger-ui" / "swagger-ui-bundle.js", "window.probeBundle = 1;");
  write_file(assets.path() / "swagger-ui" / "swagger-ui.css", "body{}");
  write_file(assets.path() / "package.json", "{}");
  ProbeServer server({}, assets.path());

  const CurlResult swagger = run_curl({server.url("/docs")});
  EXPECT_EQ(swagger.status, 200);
  EXPECT_EQ(swagger.header("Content-Type"), "text/html; charset=utf-8");
  // The page must load its parts from this server. "validatorUrl: null" turns off Swagger UI's
  // validator badge, which would otherwise contact an outside service.
  for (const char* part : {"/docs/assets/swagger-ui-bundle.js", "/docs/assets/swagger-ui.css",
                           "\"/openapi.json\"", "validatorUrl: null"}) {
    EXPECT_NE(swagger.body.find(part), std::string::npos) << part;
  }
  // The search is for the bare letters "http", so even a comment or a namespace address in the
  // page would fail it.
  EXPECT_EQ(swagger.body.find("http"), std::string::npos) << "nothing from other hosts";
  EXPECT_NE(swagger.header("Content-Security-Policy").value_or("").find("default-src 'self'"),
            std::string::npos);

  const CurlResult bundle = run_curl({server.url("/docs/assets/swagger-ui-bundle.js")});
  EXPECT_EQ(bundle.body, "window.probeBundle = 1;");
  EXPECT_EQ(bundle.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(run_curl({server.url("/docs/assets/swagger-ui.css")}).header("Content-Type"),
            "text/css; charset=utf-8");
  // Only the pages' own files: nothing else of the folder, nothing outside it.
  for (const char* path : {"/docs/assets/package.json", "/docs/assets/..%2Fpackage.json",
                           "/docs/assets/redoc.standalone.js"}) {
    EXPECT_EQ(run_curl({server.url(path)}).status, 404) << path;
  }

  // ReDoc's bundle is missing: its page says so and still points at the description.
  const CurlResult redoc = run_curl({server.url("/redoc")});
  EXPECT_EQ(redoc.status, 503);
  EXPECT_EQ(redoc.header("Content-Type"), "text/html; charset=utf-8");
  // The page names the full path where the bundle was looked for, so whoever installs it knows
  // where it belongs.
  EXPECT_NE(redoc.body.find((assets.path() / "redoc" / "redoc.standalone.js").string()),
            std::string::npos);
  EXPECT_NE(redoc.body.find("/openapi.json"), std::string::npos);

  // Without an assets folder the page route still exists and explains itself with 503, while the
  // asset route gives a plain 404.
  ProbeServer bare;
  const CurlResult none = run_curl({bare.url("/docs")});
  EXPECT_EQ(none.status, 503);
  EXPECT_NE(none.body.find("API documentation not installed"), std::string::npos);
  EXPECT_EQ(run_curl({bare.url("/docs/assets/swagger-ui.css")}).status, 404);
}

TEST(HttpServerLifecycle, OnePortOneServer) {
  http::HttpServer first([](http::Request&) { return http::Response::text("first"); });
  // Port 0 lets the system pick a free port, and bind returns the one chosen. Binding alone
  // already holds the port, so the second server fails without either of them listening.
  const int port = first.bind("127.0.0.1", 0);
  http::HttpServer second([](http::Request&) { return http::Response::text("second"); });
  EXPECT_THROW((void)second.bind("127.0.0.1", port), OSError);
}

TEST(HttpServerLifecycle, StopBeforeListenAndStopWithAnOpenStream) {
  http::HttpServer idle([](http::Request&) { return http::Response::text(""); });
  (void)idle.bind("127.0.0.1", 0);
  // A stop that comes before listen must be remembered. If it were lost, the next line would block
  // and the test would hang.
  idle.stop();
  idle.listen();  // returns at once

  ProbeServer server;
  TempDir dir("tavrin-stream");
  ChildProcess stream({"/usr/bin/curl", "-sN", server.url("/probe/stream")}, dir.path(), {},
                      "stream");
  // The stream has to be open before the clock starts; otherwise stop() would be timed on an idle
  // server and prove nothing about open streams.
  ASSERT_TRUE(stream.wait_for_output("event: connected", std::chrono::seconds(5)));
  const auto start = std::chrono::steady_clock::now();
  // The client never hangs up by itself, so stop() has to end the stream from the server's side to
  // return within the second.
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tavrin::testing
