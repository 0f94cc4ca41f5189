// The live switch of `tv-anpr mmc-backend`: what it sends (no API token, even with one at
// hand) and how it reads the answers of a recording host, and a real server that switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli_runner.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;

struct SeenRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
  bool had_token = false;
};

TEST(MmcBackendSwitch, SendsNoTokenAndReadsTheAnswer) {
  struct Answer {
    std::string backend;
    int status;
    std::string body;
    std::string expected_line;
  };
  const std::string no_server = "No running server on 127.0.0.1:";
  const std::vector<Answer> answers = {
      {"local", 200, R"({"success": true, "backend": "local", "available": true})",
       "   \u21BB Live server switched to 'local' (no restart needed).\n"},
      // Without "backend" in the answer, the line names the one asked for.
      {"cloud", 200, R"({"success": true})",
       "   \u21BB Live server switched to 'cloud' (no restart needed).\n"},
      {"local", 200, R"({"success": false, "backend": "local"})",
       "   \u26A0\uFE0F  Live switch reported failure; check server logs.\n"},
      {"local", 401, R"({"detail": "API token required"})", no_server},
      {"cloud", 400, R"({"detail": "bad"})", no_server},
      {"local", 200, "not json", no_server},
  };
  for (const Answer& answer : answers) {
    std::mutex lock;
    SeenRequest seen;
    LoopbackServer<httplib::Server> host;
    host->Put("/api/mmc/backend", [&](const httplib::Request& request, httplib::Response& reply) {
      const std::lock_guard guard(lock);
      seen = {request.method, request.path, request.get_header_value("Content-Type"), request.body,
              request.has_header("X-TV-ANPR-Token")};
      reply.status = answer.status;
      reply.set_content(answer.body, "application/json");
    });
    host.start();

    const CliSandbox sandbox;
    const std::string& backend = answer.backend;
    const RunResult result = sandbox.run(
        {"mmc-backend", backend, "--host", "127.0.0.1", "--port", std::to_string(host.port())},
        {{"TAVRIN_ANPR_API_TOKEN", "secret-token"}});
    EXPECT_EQ(result.status, 0) << answer.body;
    EXPECT_THAT(result.out, HasSubstr(answer.expected_line)) << answer.body;
    const std::lock_guard guard(lock);
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.path, "/api/mmc/backend");
    EXPECT_EQ(seen.content_type, "application/json");
    EXPECT_EQ(nlohmann::json::parse(seen.body), nlohmann::json({{"backend", backend}}));
    EXPECT_FALSE(seen.had_token);
  }
}

// The real server, attached to a model server address, takes the local back-end at once and
// remembers it; the settings it was started with stay in the file.
TEST(MmcBackendSwitch, RealServerSwitchesToLocal) {
  const CliSandbox sandbox;
  write_file(sandbox.home() / "server" / "server_config.yaml",
             "mmc:\n  local:\n    server_url: http://127.0.0.1:9\n");
  ServerProcess server({}, {{"TAVRIN_ANPR_HOME", sandbox.home().string()}});
  ASSERT_TRUE(server.wait_ready()) << server.out() << server.err();

  const RunResult result =
      sandbox.run({"mmc-backend", "local", "--port", std::to_string(server.port())});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "\n\u2705 MMC backend set to 'local' in server_config.yaml (was 'cloud').\n"
            "   \u21BB Live server switched to 'local' (no restart needed).\n");
  const std::string saved = read_file(sandbox.home() / "server" / "server_config.yaml");
  EXPECT_THAT(saved, HasSubstr("  backend: local\n"));
  EXPECT_THAT(saved, HasSubstr("    server_url: http://127.0.0.1:9\n"));
  // Cloud had no account here; the local back-end is in force now.
  EXPECT_THAT(sandbox.run({"server", "mmc", "--port", std::to_string(server.port())}).out,
              HasSubstr("MMC:       Available\n"));
  server.stop();
}

}  // namespace
}  // namespace tavrin::testing
