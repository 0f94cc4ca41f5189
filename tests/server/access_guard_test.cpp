// The guard's verdicts, request by request: the Host test on loopback binds, the Origin
// test, the credentials by method, the public paths and the pre-flight pass-through.
#include "server/guard/access_guard.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "server/guard/access_rules.hpp"

namespace tavrin::server {
namespace {

using Outcome = AccessVerdict::Outcome;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Mixed case on purpose: a lower-cased copy of this token must fail, which an all-lower-case value
// could not show.
constexpr const char* kToken = "Tok3n-secret";
// Taken from the same function the guard's cookie value must agree with, so these cases test how
// the cookie is found and when it counts. The digest itself is pinned in access_rules_test.cpp.
const std::string kSession = session_value(kToken);

// Builds a request in memory, with no socket, from the three parts set here. The header map is a
// multimap that ignores case in names, so "Host" and "host" in one list stay as two entries under
// one key, which the cases on repeated headers need.
httplib::Request request(const std::string& method, const std::string& path,
                         const HeaderList& headers) {
  httplib::Request r;
  r.method = method;
  r.path = path;
  for (const auto& [name, value] : headers) r.headers.emplace(name, value);
  return r;
}

// "403 Host not allowed", "200 signed-in", "200 anonymous", "pre-flight", ...
std::string describe(const AccessVerdict& verdict) {
  // Folds outcome, status and detail into one string, so a single comparison covers the verdict.
  // Admitted verdicts show only whether the caller is signed in; refusals show only status and
  // detail.
  switch (verdict.outcome) {
    case Outcome::kRefused:
      return std::to_string(verdict.status) + " " + std::string(verdict.detail);
    case Outcome::kAdmitted:
      return verdict.signed_in ? "signed-in" : "anonymous";
    case Outcome::kPreflight:
      return "pre-flight";
  }
  // Reached only when the outcome is none of the three above; "?" equals no expected text, so such
  // a verdict fails its case.
  return "?";
}

// The refusal texts are compared whole, so a change in either the status or the wording fails the
// cases that use them.
constexpr const char* kHostRefused = "403 Host not allowed";
constexpr const char* kOriginRefused = "403 Cross-origin request refused";
// The same detail is spelled out as a response body in app_factory_test.cpp, so a new wording has
// to be changed in both places.
constexpr const char* kTokenRequired =
    "401 API token required. Run on the server: tv-anpr server token";

// No row carries a credential. On a loopback bind a good Host alone therefore yields "signed-in",
// while on a network bind the same request ends at the token test. The whole name has to match:
// "localhost.example.test" begins with an admitted name and is still refused.
TEST(AccessGuard, HostTestOnLoopbackBinds) {
  const struct {
    const char* bind;
    // A list rather than one string, so that a row can also express a missing Host and a repeated
    // one.
    HeaderList headers;
    const char* verdict;
  } cases[] = {
      {"127.0.0.1", {{"Host", "localhost:8000"}}, "signed-in"},
      {"127.0.0.1", {{"Host", "127.0.0.1:8000"}}, "signed-in"},
      {"127.0.0.1", {{"Host", "[::1]:8000"}}, "signed-in"},
      {"127.0.0.1", {{"Host", "LOCALHOST"}}, "signed-in"},
      {"127.0.0.1", {{"Host", "192.168.1.5:8000"}}, kHostRefused},
      {"127.0.0.1", {{"Host", "example.test"}}, kHostRefused},
      {"127.0.0.1", {{"Host", "localhost.example.test"}}, kHostRefused},
      {"127.0.0.1", {{"Host", ""}}, kHostRefused},
      {"127.0.0.1", {}, kHostRefused},
      // The last of repeated headers counts.
      {"127.0.0.1", {{"Host", "example.test"}, {"host", "localhost"}}, "signed-in"},
      {"127.0.0.1", {{"Host", "localhost"}, {"Host", "example.test"}}, kHostRefused},
      // A bind through the "127." prefix still admits only the three loopback names.
      {"127.0.0.5", {{"Host", "127.0.0.5:8000"}}, kHostRefused},
      {"127.0.0.5", {{"Host", "localhost:8000"}}, "signed-in"},
      {"localhost", {{"Host", "[::1]"}}, "signed-in"},
      // Network binds have no Host test; there the token decides.
      {"0.0.0.0", {{"Host", "example.test"}}, kTokenRequired},
      {"", {{"Host", "example.test"}}, kTokenRequired},
      {"::", {}, kTokenRequired},
      {"192.168.1.5", {{"Host", "localhost"}}, kTokenRequired},
  };
  for (const auto& c : cases) {
    // The bind host is fixed at construction, so each row needs its own guard. The empty third
    // argument is the list of allowed origins, which plays no part here because no row sends an
    // Origin.
    const AccessGuard guard(c.bind, kToken, {});
    // Only for the failure text. The test for an empty list must come first, since back() on an
    // empty vector is undefined.
    const std::string host = c.headers.empty() ? "(none)" : c.headers.back().second;
    EXPECT_EQ(describe(guard.evaluate(request("GET", "/api/history", c.headers))), c.verdict)
        << "bind " << c.bind << ", Host " << host;
  }
}

TEST(AccessGuard, OriginTest) {
  const AccessGuard loopback("127.0.0.1", kToken, {"https://App.Example/", "null"});
  const AccessGuard network("0.0.0.0", kToken, {"https://App.Example/"});
  // "/" reads as the empty origin once normalised; it still allows nobody.
  const AccessGuard slash("0.0.0.0", kToken, {"/"});
  const struct {
    // Rows point at the three guards above, so the same origin can be tried against different
    // allowed lists.
    const AccessGuard* guard;
    const char* host;
    const char* origin;
    const char* verdict;
  } cases[] = {
      {&loopback, "localhost:8000", "http://localhost:8000", "signed-in"},
      {&loopback, "localhost:8000", "http://localhost:8000/", "signed-in"},
      {&loopback, "localhost:8000", "HTTP://LOCALHOST:8000//", "signed-in"},
      {&loopback, "LocalHost:8000", "https://localhost:8000", "signed-in"},
      {&loopback, "localhost:8000", "http://localhost", kOriginRefused},
      {&loopback, "localhost:8000", "http://127.0.0.1:8000", kOriginRefused},
      {&loopback, "localhost:8000", "https://app.example", "signed-in"},
      {&loopback, "localhost:8000", "https://app.example.evil", kOriginRefused},
      {&loopback, "localhost:8000", "null", "signed-in"},  // allowed by name
      {&loopback, "localhost:8000", "", kOriginRefused},
      // Host is tested first.
      {&loopback, "example.test", "http://example.test", kHostRefused},
      // On a network bind an admitted origin still needs the token.
      {&network, "example.test:8000", "http://example.test:8000", kTokenRequired},
      {&network, "example.test:8000", "https://APP.example/", kTokenRequired},
      {&network, "example.test:8000", "null", kOriginRefused},
      {&network, "example.test:8000", "", kOriginRefused},
      {&network, "example.test:8000", "http://other.test:8000", kOriginRefused},
      // An empty Host is no site, so "http://" is not its origin.
      {&network, "", "http://", kOriginRefused},
      {&slash, "example.test:8000", "", kOriginRefused},
      {&slash, "example.test:8000", "/", kOriginRefused},
  };
  for (const auto& c : cases) {
    // Origin is sent in each row, even when its text is empty. A present but empty Origin is
    // refused, unlike an absent one, which the other tests show passing on to the next rule.
    const auto verdict =
        c.guard->evaluate(request("GET", "/api/history", {{"Host", c.host}, {"Origin", c.origin}}));
    EXPECT_EQ(describe(verdict), c.verdict) << "Host " << c.host << ", Origin '" << c.origin << "'";
  }
}

// The path is not public, the bind is a network one and no Origin is sent, so the credential alone
// decides. One valid credential is enough: a wrong bearer beside a right X-TV-ANPR-Token still
// signs in. A repeated Authorization header counts by its last value.
TEST(AccessGuard, CredentialsByMethod) {
  const AccessGuard guard("0.0.0.0", kToken, {});
  const std::string bearer = std::string("Bearer ") + kToken;
  // The cookie carries the session value, not the token; a row below puts the raw token in the
  // cookie and expects a refusal.
  const std::string session_cookie = "tv_anpr_session=" + kSession;
  const struct {
    const char* method;
    HeaderList headers;
    bool signed_in;
  } cases[] = {
      {"GET", {{"Authorization", bearer}}, true},
      {"GET", {{"Authorization", std::string("bEaReR   ") + kToken + "  "}}, true},
      {"GET", {{"Authorization", std::string("BEARER \t") + kToken}}, true},
      {"POST", {{"Authorization", bearer}}, true},
      {"GET", {{"Authorization", std::string("Bearer: ") + kToken}}, false},
      {"GET", {{"Authorization", std::string("Token ") + kToken}}, false},
      {"GET", {{"Authorization", std::string("Bearer") + kToken}}, false},
      {"GET", {{"Authorization", "Bearer tok3n-secret"}}, false},  // the token keeps its case
      {"GET", {{"Authorization", "Bearer"}}, false},
      {"GET", {{"Authorization", kToken}}, false},
      {"DELETE", {{"X-TV-ANPR-Token", kToken}}, true},
      {"GET", {{"X-TV-ANPR-Token", std::string(kToken) + " "}}, false},
      {"GET", {{"Authorization", "Bearer wrong"}, {"X-TV-ANPR-Token", kToken}}, true},
      {"GET", {{"Authorization", bearer}, {"Authorization", "Bearer wrong"}}, false},
      // The session cookie: anywhere in the header, the name in exact case.
      {"GET", {{"Cookie", "theme=dark; " + session_cookie}}, true},
      {"GET", {{"Cookie", "TV_ANPR_SESSION=" + kSession}}, false},
      {"GET", {{"Cookie", "tv_anpr_session=" + kSession + "0"}}, false},
      {"GET", {{"Cookie", "tv_anpr_session=wrong; " + session_cookie}}, false},
      {"GET", {{"Cookie", "tv_anpr_session=" + std::string(kToken)}}, false},
      {"HEAD", {{"Cookie", session_cookie}}, true},
      {"OPTIONS", {{"Cookie", session_cookie}}, true},
      // Methods that change state also need "X-TV-ANPR: 1" with the cookie.
      {"POST", {{"Cookie", session_cookie}}, false},
      {"PUT", {{"Cookie", session_cookie}, {"X-TV-ANPR", "true"}}, false},
      {"DELETE", {{"Cookie", session_cookie}, {"X-TV-ANPR", "1 "}}, false},
      {"PATCH", {{"Cookie", session_cookie}, {"X-TV-ANPR", ""}}, false},
      {"POST", {{"Cookie", session_cookie}, {"X-TV-ANPR", "1"}}, true},
      {"PUT", {{"Cookie", session_cookie}, {"x-tv-anpr", "1"}}, true},
      {"DELETE", {{"Cookie", session_cookie}, {"X-TV-ANPR", "1"}}, true},
      {"POST", {{"X-TV-ANPR", "1"}}, false},
      {"GET", {}, false},
  };
  for (const auto& c : cases) {
    // Works on a copy, so that c.headers keeps only the credential headers that the failure text
    // reads. The added Host makes the request look ordinary and does not affect the verdict, as
    // network binds do not test it.
    HeaderList headers = c.headers;
    headers.emplace_back("Host", "example.test:8000");
    const auto r = request(c.method, "/api/history", headers);
    // Names the first header only, which in the cookie rows is the cookie and not the X-TV-ANPR
    // header that decides the case. The empty row is handled apart because front() needs an
    // element.
    const std::string first = c.headers.empty()
                                  ? "(no credential)"
                                  : c.headers.front().first + ": " + c.headers.front().second;
    // has_token and evaluate are checked against the same expectation, so the two cannot drift
    // apart on what counts as a credential.
    EXPECT_EQ(guard.has_token(r), c.signed_in) << c.method << " " << first;
    // The OPTIONS row ends as "signed-in" and not "pre-flight", because it has neither an Origin
    // nor an Access-Control-Request-Method header.
    EXPECT_EQ(describe(guard.evaluate(r)), c.signed_in ? "signed-in" : kTokenRequired)
        << c.method << " " << first;
  }
}

TEST(AccessGuard, HeaderBytesAreLatin1Text) {
  // Header bytes are read as Latin-1, so a non-ASCII token matches its Latin-1 bytes.
  const AccessGuard guard("0.0.0.0", "\xc3\xa9t\xc3\xa9", {});
  // The token is held as UTF-8 and the header arrives as the bytes E9 74 E9, which read as Latin-1
  // are the same three characters. The "t" also ends each hex escape before it; a letter from a to
  // f there would be taken into the escape.
  EXPECT_TRUE(guard.has_token(request("GET", "/api/history", {{"X-TV-ANPR-Token", "\xe9t\xe9"}})));
  // The token's own UTF-8 bytes do not match: read as Latin-1, each pair C3 A9 turns into two
  // characters, giving five where the token has three.
  EXPECT_FALSE(
      guard.has_token(request("GET", "/api/history", {{"X-TV-ANPR-Token", "\xc3\xa9t\xc3\xa9"}})));
}

// Plain equality would admit some of these rows, since an empty credential equals an empty token.
// The guard has to treat an empty token as matching nothing, including the session value derived
// from it.
TEST(AccessGuard, EmptyTokenAcceptsNoCredential) {
  const AccessGuard guard("0.0.0.0", "", {});
  for (const HeaderList& headers : std::vector<HeaderList>{
           {{"Authorization", "Bearer "}},
           {{"Authorization", "Bearer"}},
           {{"X-TV-ANPR-Token", ""}},
           {{"Cookie", "tv_anpr_session="}},
           {{"Cookie", "tv_anpr_session=" + session_value("")}},
       }) {
    EXPECT_EQ(describe(guard.evaluate(request("GET", "/api/history", headers))), kTokenRequired)
        << headers.front().first << ": " << headers.front().second;
  }
  // Public paths need no credential, so they still answer when no token can match.
  EXPECT_EQ(describe(guard.evaluate(request("GET", "/api/health", {}))), "anonymous");
}

// Publicity depends on the path and not on the method, so POST passes as GET does. These requests
// have no Host header, which a network bind accepts.
TEST(AccessGuard, PublicPathsPassAnonymously) {
  const AccessGuard guard("0.0.0.0", kToken, {});
  for (const char* path : {"/", "/login", "/api/login", "/favicon.ico", "/api/health"}) {
    for (const char* method : {"GET", "POST"}) {
      EXPECT_EQ(describe(guard.evaluate(request(method, path, {}))), "anonymous") << path;
    }
  }
  // Paths match whole, not by prefix: "/api/health" is public, while "/api/health/" and
  // "/api/health/check" need the token.
  for (const char* path : {"/docs", "/api/history", "/api/health/check", "/api/health/", "/mcp",
                           "/mcp/", "/api/images/1_full.jpg"}) {
    EXPECT_EQ(describe(guard.evaluate(request("GET", path, {}))), kTokenRequired) << path;
  }
  // A public path still tells a signed-in caller apart.
  EXPECT_EQ(describe(guard.evaluate(request("GET", "/", {{"X-TV-ANPR-Token", kToken}}))),
            "signed-in");
}

// Browsers send a pre-flight without credentials, so asking for the token here would block
// cross-origin calls from an allowed page before they start. The pass needs all three: the OPTIONS
// method, an origin on the allowed list and the Access-Control-Request-Method header.
TEST(AccessGuard, PreflightFromAnAllowedOriginPassesUntested) {
  const AccessGuard guard("0.0.0.0", kToken, {"https://app.example"});
  // Later cases pick these headers by index: 0 is Host, 1 is Origin, 2 is the requested method.
  // Reordering them changes what those cases test.
  const HeaderList preflight = {{"Host", "example.test:8000"},
                                {"Origin", "https://app.example"},
                                {"Access-Control-Request-Method", "POST"}};
  EXPECT_EQ(describe(guard.evaluate(request("OPTIONS", "/api/history", preflight))), "pre-flight");
  // Being let through is not being signed in, so a handler that asks is_authed must still see an
  // anonymous caller.
  EXPECT_FALSE(guard.is_authed(request("OPTIONS", "/api/history", preflight)));
  // Without the request-method header, as another method, or from the server's own origin,
  // the request goes through the token test.
  EXPECT_EQ(
      describe(guard.evaluate(request("OPTIONS", "/api/history", {preflight[0], preflight[1]}))),
      kTokenRequired);
  EXPECT_EQ(describe(guard.evaluate(request("GET", "/api/history", preflight))), kTokenRequired);
  EXPECT_EQ(describe(guard.evaluate(
                request("OPTIONS", "/api/history",
                        {preflight[0], {"Origin", "http://example.test:8000"}, preflight[2]}))),
            kTokenRequired);
  // A loopback bind still applies the Host test first.
  const AccessGuard loopback("127.0.0.1", kToken, {"https://app.example"});
  // The Host is "example.test:8000", so the refusal comes before the allowed origin is considered.
  EXPECT_EQ(describe(loopback.evaluate(request("OPTIONS", "/api/history", preflight))),
            kHostRefused);
}

// is_authed is narrower than being admitted: the health path is open to anyone on a network bind,
// yet the flag stays false without the token. On a loopback bind the flag follows the Host test,
// so no token is needed there.
TEST(AccessGuard, SignedInFlag) {
  const AccessGuard network("0.0.0.0", kToken, {});
  const AccessGuard loopback("127.0.0.1", kToken, {});
  EXPECT_FALSE(network.is_authed(request("GET", "/api/health", {})));
  EXPECT_TRUE(network.is_authed(request("GET", "/api/health", {{"X-TV-ANPR-Token", kToken}})));
  EXPECT_TRUE(loopback.is_authed(request("GET", "/api/health", {{"Host", "localhost"}})));
  EXPECT_FALSE(loopback.is_authed(request("GET", "/api/health", {{"Host", "example.test"}})));
  EXPECT_TRUE(loopback.loopback());
  EXPECT_FALSE(network.loopback());
}

}  // namespace
}  // namespace tavrin::server
