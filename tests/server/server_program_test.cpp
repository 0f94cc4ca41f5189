// The tavrin-anpr-server program, black-box: a temporary home, 127.0.0.1 and a free port,
// the shipped models; stopped by SIGTERM.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/curl.hpp"
#include "support/scoped_umask.hpp"
#include "support/server_process.hpp"

namespace tavrin::testing {
namespace {

using Json = nlohmann::ordered_json;

// The 24 keys of a health answer in the order they are sent. Json is an ordered type, so comparing
// with keys_of checks the order as well as the names; a new field must be added here at its place.
const std::vector<std::string> kHealthKeys = {
    "server_id",        "status",          "version",         "sdk_version",
    "models_loaded",    "uptime",          "host",            "port",
    "config_dir",       "db_path",         "started_by",      "detector_version",
    "ocr_version",      "backend_requested", "backend_active", "region",
    "requests_served",  "errors",          "threads",         "mmc_available",
    "mmc_quota_exhausted", "mmc_calls_today", "mmc_daily_limit", "mmc_remaining"};

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The lines a server printed, without the "[HH:MM:SS] [i] " of its log lines.
std::vector<std::string> messages(const std::string& out) {
  // Splits at line breaks and adds no empty entry for a final one: "a\nb\n" gives "a" and "b".
  // Text after the last break is kept as a line too.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    // The prefix "[12:34:56] [i] " is 15 characters, with its first closing bracket at index 9.
    // Lines without that shape, such as plain prints, stay whole, and so does a line with nothing
    // after the prefix.
    if (line.size() > 15 && line[0] == '[' && line[9] == ']') line = line.substr(15);
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

void write_config(const std::filesystem::path& file, const std::string& yaml) {
  write_file(file, yaml);
}

TEST(ServerProgram, FirstStartWithAnEmptyHomeServesHealthAndStopsOnSigterm) {
  // Started under umask 000: only the server's own choice of modes keeps its files private.
  ServerProcess server = [] {
    // The umask belongs to the whole process and is inherited by a child. The lambda keeps it at 0
    // just while the server is started, then the test's own value returns.
    const ScopedUmask open(0);
    return ServerProcess();
  }();
  ASSERT_TRUE(server.wait_ready()) << server.out() << server.err();
  const auto dir = server.config_dir();
  for (const auto& folder : {server.home(), dir, dir / "logs", dir / "results"}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "server_history.db"));
  EXPECT_EQ(mode_of(dir / "server_history.db"), 0600u);
  EXPECT_EQ(mode_of(dir / "api_token"), 0600u);
  // No configuration and no options were given, so 4 threads and the CPU are the program's
  // defaults.
  EXPECT_NE(server.out().find("Server ready on 127.0.0.1:" + std::to_string(server.port()) +
                              " (threads=4, backend=cpu)"),
            std::string::npos)
      << server.out();

  const CurlResult plain = run_curl({server.url("/api/health")});
  const Json health = Json::parse(plain.body);
  EXPECT_EQ(keys_of(health), kHealthKeys);
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["models_loaded"], true);
  EXPECT_EQ(health["backend_active"], "cpu");
  EXPECT_EQ(health["threads"], 4);
  EXPECT_EQ(health["started_by"], "unknown");
  EXPECT_EQ(health["db_path"], (dir / "server_history.db").string());
  // These 18 characters run from the opening brace to the quote that starts the id, which shows
  // both the indentation and that server_id comes first.
  EXPECT_EQ(plain.body.substr(0, 18), "{\n  \"server_id\": \"");

  const Json detailed = Json::parse(run_curl({server.url("/api/health?detailed=true")}).body);
  // The detailed answer is the plain one plus a single key at the end. An assertion on the size
  // stops the test before the last key is looked at in an answer of the wrong shape.
  ASSERT_EQ(detailed.size(), kHealthKeys.size() + 1);
  EXPECT_EQ(keys_of(detailed).back(), "health_check");
  EXPECT_EQ(detailed["health_check"]["model_loaded"], true);
  const std::string compact = run_curl({server.url("/api/health?pretty=false")}).body;
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(run_curl({server.url("/api/health?detailed=perhaps")}).status, 422);

  // The remaining checks use the output collected up to the exit, so they cannot miss a line that
  // was printed late.
  const ProcessResult done = server.stop();
  EXPECT_EQ(done.status, 0) << done.err;
  // The monitor starts after the ready line, so its line is only certain once the server ended.
  EXPECT_NE(done.out.find("Health monitor started (interval=30s, max_failures=3)"),
            std::string::npos)
      << done.out;
  const auto lines = messages(done.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Server shutting down");
}

// Also: --threads over the file, and no health monitor when the file turns it off.
TEST(ServerProgram, ModelsThatDoNotLoadLeaveADegradedServer) {
  TempDir scratch("tavrin-degraded");
  const auto config = scratch.path() / "server_config.yaml";
  // The file says 2 threads and the command line says 3; the checks below expect 3, so the option
  // wins.
  write_config(config, "server:\n  threads: 2\nhealth:\n  enabled: false\n");
  // The variable points the server at a models folder that does not exist, so loading fails while
  // the rest of the start-up goes on.
  ServerProcess server({"--config", config.string(), "--threads", "3"},
                       {{"TAVRIN_ANPR_SHIPPED_MODELS", "/nonexistent"}});
  ASSERT_TRUE(server.wait_ready()) << server.out() << server.err();
  const std::string out = server.out();
  const auto failed = out.find("Failed to load models: ");
  ASSERT_NE(failed, std::string::npos) << out;
  // The failure is reported before the ready line: loading has been tried by the time the server
  // says it is ready.
  EXPECT_LT(failed, out.find("Server ready on"));
  EXPECT_NE(out.find("(threads=3, backend=cpu)"), std::string::npos) << out;
  EXPECT_EQ(out.find("Health monitor started"), std::string::npos) << out;
  const Json health =
      Json::parse(run_curl({server.url("/api/health?pretty=false&detailed=true")}).body);
  EXPECT_EQ(keys_of(health), kHealthKeys);  // no monitor: no "health_check"
  EXPECT_EQ(health["status"], "degraded");
  EXPECT_EQ(health["models_loaded"], false);
  // No model is loaded, so no back-end is active and the field is null, although the ready line
  // still names the configured one.
  EXPECT_TRUE(health["backend_active"].is_null());
  EXPECT_EQ(health["threads"], 3);
  EXPECT_EQ(server.stop().status, 0);
}

TEST(ServerProgram, AStartUpThatFailsExitsWithoutServing) {
  TempDir scratch("tavrin-bad-start");
  const auto config = scratch.path() / "server_config.yaml";
  // The database path is an existing folder, which cannot be opened as a database file, so
  // start-up fails before the ready line.
  write_config(config, "storage:\n  database: " + scratch.path().string() + "\n");
  ServerProcess bad_database({"--config", config.string()});
  const ProcessResult done = bad_database.finish();
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out.find("Server ready"), std::string::npos) << done.out;
  // The shutdown line belongs to a server that was running, so a failed start must not print it.
  EXPECT_EQ(done.out.find("Server shutting down"), std::string::npos) << done.out;
  EXPECT_NE(done.err.find("Application startup failed: "), std::string::npos) << done.err;

  ServerProcess first;
  ASSERT_TRUE(first.wait_ready()) << first.err();
  // The third argument is the port, here the one the first server already holds. The second must
  // give up with status 1 instead of moving to another port.
  ServerProcess second({}, {}, first.port());
  const ProcessResult taken = second.finish();
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("Could not start the server"), std::string::npos) << taken.err;
  // The first server was not disturbed by the failed attempt and still ends normally.
  EXPECT_EQ(first.stop().status, 0);
}

}  // namespace
}  // namespace tavrin::testing
