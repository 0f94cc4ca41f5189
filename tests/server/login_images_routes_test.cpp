// Sign-in, the dashboard page and the stored images, served in-process on a network bind
// (the guard then asks every caller for the token or the session cookie) with a real store
// and results folder in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/guard/access_rules.hpp"
#include "server/guard/sign_in_pages.hpp"
#include "server/http/router.hpp"
#include "server/routes/dashboard_routes.hpp"
#include "server/routes/dashboard_template.hpp"
#include "server/routes/sign_in_routes.hpp"
#include "server/served_app.hpp"
#include "server/state/server_state.hpp"
#include "store/anpr_database.hpp"
#include "support/curl.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

// Runs sign-in, the dashboard page and the image route against a server in the test process, whose
// database and results folder the fixture places in the shared server state. The token read from
// that state yields both the sign-in body and the session cookie, which most requests then carry
// through curl. Handlers are called directly where HTTP would alter the input or where no server
// is needed. Files are written by this helper, which creates missing folders and replaces earlier
// content, so a test can edit a page between two requests.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class LoginImagesRoutes : public ::testing::Test {
 protected:
  // The server is built first, because the token is taken from the state it sets up. The database
  // and results folder go in afterwards, so they are the ones the requests meet.
  LoginImagesRoutes() {
    ServerConfig config = get_default_config();
    config["server"]["host"] = "0.0.0.0";
    config["server"]["threads"] = 1;
    app_ = std::make_unique<ServedApp>(config);
    token_ = server::state().api_token.get();
    db_ = std::make_shared<ANPRDatabase>(config_dir() / "server_history.db");
    server::state().db.store(db_);
    server::state().results_dir.set(config_dir() / "results");
    std::filesystem::create_directories(images_dir());
  }
  // The server state outlives the fixture. Stopping comes first so that no request is running when
  // the database and folder are taken away, and clearing them keeps the next test from seeing this
  // one's.
  ~LoginImagesRoutes() override {
    app_->stop();
    server::state().db.store(nullptr);
    server::state().results_dir.set(std::nullopt);
  }

  [[nodiscard]] std::filesystem::path config_dir() const { return home_.path() / "server"; }
  [[nodiscard]] std::filesystem::path images_dir() const { return config_dir() / "results" / "images"; }
  [[nodiscard]] std::string cookie_header() const {
    return "Cookie: " + std::string(server::kSessionCookie) + "=" + server::session_value(token_);
  }

  // A request with the session cookie; `args` go before the URL.
  [[nodiscard]] CurlResult with_cookie(const std::string& path,
                                       std::vector<std::string> args = {}) const {
    // The caller's arguments stay in front, and the cookie and URL are appended.
    args.insert(args.end(), {"-H", cookie_header(), app_->url(path)});
    return run_curl(args);
  }
  [[nodiscard]] CurlResult sign_in(const std::vector<std::string>& headers,
                                   const std::string& body) const {
    std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json"};
    for (const auto& header : headers) args.insert(args.end(), {"-H", header});
    // --data-binary sends the body unchanged, which matters for the malformed ones.
    args.insert(args.end(), {"--data-binary", body, app_->url("/api/login")});
    return run_curl(args);
  }

  // Declared before the server pointer, so the folder and both variables are in place when the
  // constructor body starts the server, and are still there when it is destroyed.
  TempDir home_{"tavrin-login", fast_scratch_root()};
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  ScopedEnv token_env_{"TAVRIN_ANPR_API_TOKEN", nullptr};
  std::unique_ptr<ServedApp> app_;
  std::string token_;
  std::shared_ptr<ANPRDatabase> db_;
};

TEST_F(LoginImagesRoutes, OnlyTheExactHeaderAndTokenSignIn) {
  const std::string right = R"({"token": ")" + token_ + R"("})";
  // In-process, so that header values keep the blanks HTTP parsing would trim.
  const struct {
    // Most rows carry the right token and spoil one thing, so each shows a single check at work.
    // The array and the string are valid JSON holding the token, but not an object with a token
    // key.
    const char* why;
    http::NameValues headers;
    std::string body;
  } refused[] = {
      {"no header", {}, right},
      {"header true", {{"X-TV-ANPR", "true"}}, right},
      {"header with a blank", {{"X-TV-ANPR", " 1"}}, right},
      {"token with a trailing blank", {{"X-TV-ANPR", "1"}}, R"({"token": ")" + token_ + R"( "})"},
      {"wrong token", {{"X-TV-ANPR", "1"}}, R"({"token": "nope"})"},
      {"no token", {{"X-TV-ANPR", "1"}}, "{}"},
      {"array", {{"X-TV-ANPR", "1"}}, "[\"" + token_ + "\"]"},
      {"string", {{"X-TV-ANPR", "1"}}, "\"" + token_ + "\""},
      {"not JSON", {{"X-TV-ANPR", "1"}}, "token=" + token_},
  };
  for (const auto& c : refused) {
    http::Request request;
    request.method = "POST";
    request.path = "/api/login";
    request.headers = c.headers;
    request.body = c.body;
    const http::Response answer = http::call_handler(server::login, request);
    // Each refusal gives the same status and text, so the answer does not tell whether the header,
    // the token or the body was wrong.
    EXPECT_EQ(answer.status, 401) << c.why;
    EXPECT_EQ(answer.json_value, (nlohmann::ordered_json{{"detail", "Sign-in failed"}})) << c.why;
    EXPECT_FALSE(answer.header("Set-Cookie")) << c.why;
  }

  // A token that is a number must be refused like a wrong one, not end in a server error. This
  // goes over HTTP to pin the exact body as well.
  const CurlResult wrong = sign_in({"X-TV-ANPR: 1"}, R"({"token": 12})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, "{\n  \"detail\": \"Sign-in failed\"\n}");
  EXPECT_FALSE(wrong.header("Set-Cookie"));

  const CurlResult accepted = sign_in({"X-TV-ANPR: 1"}, right);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, "{\n  \"success\": true\n}");
  // The whole header is compared, so the order of the attributes counts. Max-Age is 30 days: 30 x
  // 24 x 3600 = 2592000 seconds.
  EXPECT_EQ(accepted.header("Set-Cookie"),
            "tv_anpr_session=" + server::session_value(token_) +
                "; HttpOnly; Max-Age=2592000; Path=/; SameSite=strict");
}

TEST_F(LoginImagesRoutes, TheCookieSignsInReadsAndWritesWithTheHeader) {
  EXPECT_EQ(run_curl({app_->url("/api/history")}).status, 401);
  EXPECT_EQ(with_cookie("/api/history").status, 200);

  const std::int64_t entry = db_->add_watchlist("AB123", "test");
  const std::string path = "/api/watchlist/" + std::to_string(entry);
  // A browser attaches the cookie by itself, so a write also needs the X-TV-ANPR header. The entry
  // must still be there after the refusal, not just the status be right.
  EXPECT_EQ(with_cookie(path, {"-X", "DELETE"}).status, 401);
  EXPECT_EQ(db_->get_watchlist().size(), 1U);
  const CurlResult removed = with_cookie(path, {"-X", "DELETE", "-H", "X-TV-ANPR: 1"});
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(db_->get_watchlist().empty());
}

TEST_F(LoginImagesRoutes, RootShowsTheHintUntilSignedInThenTheShippedPage) {
  // The root page answers 200 with the hint rather than 401, unlike the API routes.
  const CurlResult hint = run_curl({app_->url("/")});
  EXPECT_EQ(hint.status, 200);
  EXPECT_EQ(hint.body, server::kSignInHint);
  EXPECT_EQ(run_curl({app_->url("/login")}).body, server::kLoginPage);

  // Asserted because the text is dereferenced below; the served page must equal it byte for byte.
  const auto shipped = server::read_dashboard_template(server::server_share_dir());
  ASSERT_TRUE(shipped) << "no dashboard.html under " << server::server_share_dir();
  const CurlResult page = with_cookie("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, *shipped);
}

TEST(DashboardTemplate, SecondFolderFallbackAndEditsWithoutRestart) {
  const TempDir share("tavrin-share");
  // Each call asks for the page anew with the same folder, so an edit shows only if the file is
  // read again and not kept from the call before.
  const auto body_of = [&] { return server::dashboard_page(true, share.path()).body; };
  EXPECT_EQ(body_of(), server::kDashboardFallback);

  write_file(share.path() / "templates" / "dashboard.html", "second");
  EXPECT_EQ(body_of(), "second");
  write_file(share.path() / "templates" / "dashboard.html", "second, edited");
  EXPECT_EQ(body_of(), "second, edited");

  // The file in the other folder still exists, so this shows which of the two wins.
  write_file(share.path() / "server" / "templates" / "dashboard.html", "first");
  EXPECT_EQ(body_of(), "first");
  // Without a sign-in the hint is shown even though a page is available.
  EXPECT_EQ(server::dashboard_page(false, share.path()).body, server::kSignInHint);
}

TEST_F(LoginImagesRoutes, ServesStoredImagesAndNothingOutsideTheirFolder) {
  write_file(images_dir() / "7_thumb.jpg", "thumbnail bytes");
  // The bytes are not a JPEG, yet the answer below is still image/jpeg: the content does not
  // decide the type.
  write_file(images_dir() / "8_full.jpg", "\x89PNG really");
  // Without a real file as the target, the 404 answers below would prove nothing.
  ASSERT_TRUE(std::filesystem::is_regular_file(config_dir() / "api_token"));
  // The link has the form of an ordinary image name, so a check of the name alone would let it
  // through.
  std::filesystem::create_symlink(config_dir() / "api_token", images_dir() / "9_full.jpg");

  EXPECT_EQ(run_curl({app_->url("/api/images/7_thumb.jpg")}).status, 401);
  for (const auto& [name, bytes] : {std::pair{"7_thumb.jpg", "thumbnail bytes"},
                                    std::pair{"8_full.jpg", "\x89PNG really"}}) {
    const CurlResult image = with_cookie(std::string("/api/images/") + name);
    EXPECT_EQ(image.status, 200) << name;
    EXPECT_EQ(image.header("Content-Type"), "image/jpeg") << name;
    EXPECT_EQ(image.body, bytes) << name;
  }

  // The images folder lies two levels below the config folder, so ..%2F..%2Fapi_token would reach
  // the token file. The doubly encoded dots become %2e%2e after one decoding and must not be
  // served either.
  for (const char* name : {"..", "%2e%2e", "..%2F..%2Fapi_token", "..%5Capi_token",
                           "%252e%252e", "9_full.jpg", "missing.jpg", "..%2F..%2Fserver_history.db"}) {
    // Without --path-as-is curl would resolve the dots itself and ask for another path.
    const CurlResult refused = with_cookie(std::string("/api/images/") + name, {"--path-as-is"});
    EXPECT_EQ(refused.status, 404) << name;
    EXPECT_EQ(refused.body.find(token_), std::string::npos) << name;
  }
  // The text shows that the image route itself refused the name, not the router for want of a
  // route.
  const CurlResult dots = with_cookie("/api/images/..", {"--path-as-is"});
  EXPECT_EQ(dots.body, "{\n  \"detail\": \"Image not found\"\n}");

  // The image is still on disk and the server still running, so the folder setting is looked up
  // per request, and its absence has a message of its own.
  server::state().results_dir.set(std::nullopt);
  const CurlResult unset = with_cookie("/api/images/7_thumb.jpg");
  EXPECT_EQ(unset.status, 404);
  EXPECT_EQ(unset.body, "{\n  \"detail\": \"Image storage not configured\"\n}");
}

}  // namespace
}  // namespace tavrin::testing
