// The guard's pure rules: loopback names, Host parsing, the session value, cookie lookup,
// and the health record shown to anonymous callers.
#include "server/guard/access_rules.hpp"

#include <gtest/gtest.h>

#include "server/routes/public_health.hpp"

namespace tavrin::server {
namespace {

// The argument is a bind address, not a Host header. Blanks around it and case are ignored and a
// "127." prefix is enough, but ports and brackets are not understood, so "localhost:8000" and
// "[::1]" are not loopback here.
TEST(GuardHelpers, LoopbackBindHosts) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"::1", true},
      {" LocalHost ", true},
      {"127.0.0.9", true},
      {"127.", true},
      {"localhost:8000", false},
      {"0.0.0.0", false},
      {"::", false},
      {"", false},
      {"192.168.1.5", false},
      {"[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

// A port is cut off after a closed bracket or after a lone colon. With several colons and no
// brackets the text stays whole, since "::1" would otherwise lose its end. An unclosed "[::1" is
// kept as it is, so it cannot pass for "::1".
TEST(GuardHelpers, HostOnly) {
  const struct {
    const char* value;
    const char* host;
  } cases[] = {
      {"LocalHost:8000", "localhost"},
      {"[::1]:8000", "::1"},
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"[::1", "[::1"},
      {" 127.0.0.1:80 ", "127.0.0.1"},
      {"example.test", "example.test"},
      {"", ""},
      {"a:b:c", "a:b:c"},
      {"[]:80", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_only(c.value), c.host) << c.value;
}

TEST(GuardHelpers, SessionValueIsTheLabelledDigestOfTheToken) {
  // Fixed values: a session cookie must stay valid across restarts and upgrades while the
  // token stays the same.
  EXPECT_EQ(session_value("T"), "9615f0c895c873b40d29c63fdf0535311506a67c6be8d83f4143657ea622cfe8");
  // The input is the UTF-8 form of a non-ASCII token, which pins the bytes that go into the
  // digest.
  EXPECT_EQ(session_value("\xc3\xa9"),
            "c3a27b9f1ddec9589bcada4cc523e1e684773e12534d63416ba3bc46558c6857");
  EXPECT_EQ(session_value("T"), session_value("T"));
  // A new token gives a new value, so cookies made from the old token stop matching.
  EXPECT_NE(session_value("T"), session_value("U"));
}

// The header is split at semicolons and each piece trimmed, then cut at its first "=". So "a=b"
// survives as a value, and a blank after "=" stays in it. The first of two equal names wins,
// whereas for repeated headers the guard takes the last. A missing cookie and an empty one both
// give "".
TEST(GuardHelpers, CookieLookup) {
  const struct {
    const char* header;
    const char* name;
    const char* value;
  } cases[] = {
      {"tv_anpr_session=abc", "tv_anpr_session", "abc"},
      {"other=1; tv_anpr_session=abc", "tv_anpr_session", "abc"},
      {"  tv_anpr_session=abc  ;x=y", "tv_anpr_session", "abc"},
      {"tv_anpr_session=first; tv_anpr_session=second", "tv_anpr_session", "first"},
      {"TV_ANPR_SESSION=abc", "tv_anpr_session", ""},
      {"tv_anpr_session =abc", "tv_anpr_session", ""},
      {"tv_anpr_session= abc", "tv_anpr_session", " abc"},
      {"tv_anpr_session=\"abc\"", "tv_anpr_session", "\"abc\""},
      {"tv_anpr_session=a=b", "tv_anpr_session", "a=b"},
      {"tv_anpr_session", "tv_anpr_session", ""},
      {"x_tv_anpr_session=abc", "tv_anpr_session", ""},
      {"", "tv_anpr_session", ""},
      {";;", "tv_anpr_session", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie(c.header, c.name), c.value) << c.header;
}

TEST(GuardHelpers, PublicPathsAreWholePaths) {
  for (const char* path : {"/api/health", "/login", "/api/login", "/favicon.ico", "/"}) {
    EXPECT_TRUE(is_public_path(path)) << path;
  }
  // No normalising takes place: case, a trailing slash or a doubled slash makes a different path,
  // and the empty path is not "/".
  for (const char* path :
       {"/api/health/", "/api/health/check", "", "/API/HEALTH", "/docs", "/mcp", "/login/", "//"}) {
    EXPECT_FALSE(is_public_path(path)) << path;
  }
}

// The output follows a fixed key list: keys outside it, such as api_token, are dropped, and listed
// keys absent from the input, such as sdk_version, appear as null.
TEST(GuardHelpers, PublicHealthKeepsItsKeysInOrder) {
  // The input order differs from the expected one, so copying the keys in the order they arrive
  // would fail.
  const auto full = nlohmann::ordered_json::parse(R"({
    "uptime": 12.5, "status": "healthy", "total_requests": 7, "server_id": "s1",
    "models_loaded": true, "version": "4.0.0", "api_token": "secret", "ocr_version": "v17",
    "started_by": null})");
  EXPECT_EQ(public_health(full).dump(),
            R"({"server_id":"s1","status":"healthy","version":"4.0.0","sdk_version":null,)"
            R"("models_loaded":true,"started_by":null,"detector_version":null,)"
            R"("ocr_version":"v17","uptime":12.5})");
}

}  // namespace
}  // namespace tavrin::server
