// `tv-anpr server` as a user meets it, without a real server: the help, the refused --host,
// what each client subcommand prints when no server answers, `detect` against a capture
// server on 127.0.0.1 (the form it sends, the token, the lines it prints), `token` and
// `logs`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <mutex>

#include "cli/cli_runner.hpp"
#include "cli/server_help.hpp"
#include "support/loopback.hpp"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns a port number into the text a --port argument needs, because sandbox.run takes its
// arguments as strings.
std::string port_text(int port) { return std::to_string(port); }

TEST(ServerCommand, HelpAndRefusedHostsStartNothingAndEndWithStatusZero) {
  const CliSandbox sandbox;
  // A bare "server" prints SERVER_HELP, while "server -h" below prints a longer text that opens
  // with a title line and closes with the epilog. Both end with one added newline.
  const RunResult help = sandbox.run({"server"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, std::string(cli::SERVER_HELP) + "\n");
  const RunResult server_help = sandbox.run({"server", "-h"});
  EXPECT_EQ(server_help.status, 0);
  EXPECT_THAT(server_help.out, StartsWith("Manage ANPR REST API server\n"));
  EXPECT_THAT(server_help.out, ::testing::EndsWith(std::string(cli::server_help_epilog()) + "\n"));

  // A --host made of digits is taken for a mistyped --port. start explains this over several lines
  // with the corrected command; restart and upgrade below print one line.
  const RunResult start = sandbox.run({"server", "start", "--host", "8080"});
  EXPECT_EQ(start.status, 0);
  EXPECT_EQ(start.out,
            "\n\u2717 Invalid --host value: '8080'\n"
            "   '8080' looks like a port number, not a hostname.\n"
            "   Did you mean: tv-anpr server start --port 8080 ?\n"
            "   Valid --host examples: 127.0.0.1, localhost, 0.0.0.0, 192.168.1.10\n");
  const RunResult restart = sandbox.run({"server", "restart", "--host", "8001"});
  EXPECT_EQ(restart.status, 0);
  EXPECT_EQ(restart.out, "\n\u2717 Invalid --host: '8001'. Did you mean --port 8001?\n");
  // The value shows up twice in different forms: quoted, its newline is written as a backslash and
  // n, but in the suggestion it is printed raw. That is why the expected text has two spaces after
  // --port and a line break before the question mark.
  const RunResult upgrade = sandbox.run({"server", "upgrade", "--host", " 9\n"});
  EXPECT_EQ(upgrade.out, "\n\u2717 Invalid --host: ' 9\\n'. Did you mean --port  9\n?\n");
  // None of the three refused commands may leave a pid file, which is the sign here that no server
  // was started in this sandbox's home.
  EXPECT_FALSE(std::filesystem::exists(sandbox.home() / "server" / "server.pid"));
}

TEST(ServerCommand, ClientSubcommandsPrintTheirFailureLineWhenNoServerAnswers) {
  const CliSandbox sandbox;
  sandbox.add_scene("scene.png");
  // The test needs a port on which nothing listens, so that connecting fails at once and does not
  // reach some real server.
  const std::string port = port_text(closed_loopback_port());
  const std::string base = "http://127.0.0.1:" + port;
  for (const char* command : {"health", "mmc", "region"}) {
    const RunResult result = sandbox.run({"server", command, "--port", port});
    EXPECT_EQ(result.status, 0) << command;
    // Only the text up to the opening bracket is compared. The reason inside the brackets comes
    // from the failed connection and is left open.
    EXPECT_THAT(result.out, StartsWith("Error: Could not reach server at " + base + " ("))
        << command;
  }
  // With a region name the subcommand asks for a change and does not just show the current region,
  // so its failure is checked apart from the loop above and only by its prefix.
  const RunResult change = sandbox.run({"server", "region", "kr", "--port", port});
  EXPECT_EQ(change.status, 0);
  EXPECT_THAT(change.out, StartsWith("Error: "));
  // detect reports the failure on the line of the image, indented by two spaces, and still ends
  // with status 0. One image gives no "Total" line; that line appears in the tests below when two
  // or more images were handled.
  const RunResult detect = sandbox.run({"server", "detect", "scene.png", "--port", port});
  EXPECT_EQ(detect.status, 0);
  EXPECT_THAT(detect.out, StartsWith("  scene.png: Error - server not reachable ("));
  EXPECT_THAT(detect.out, ::testing::Not(HasSubstr("Total")));
}

// The note under an unavailable back-end names what it lacks: the cloud service the
// network, the on-device one its set-up.
TEST(ServerCommand, MmcNoteFitsTheBackEndInUse) {
  // The cases pair a status reply with the line that must come last in the output: not available
  // with the cloud back-end, not available with the local one, and available.
  const CliSandbox sandbox;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"available": false, "backend": "cloud"})",
       "Note:      MMC requires internet. Restart server when online.\n"},
      {R"({"available": false, "backend": "local"})",
       "Note:      The on-device back-end is not ready. Run: tv-anpr mmc-setup, then tv-anpr "
       "server restart\n"},
      {R"({"available": true, "backend": "local"})",
       "Detect:    tv-anpr server detect car.jpg --mmc\n"},
  };
  for (const auto& [status, note] : cases) {
    // A new server on its own port serves each case. It is declared inside the loop, so it is gone
    // before the reply text that its handler holds by reference.
    LoopbackServer<httplib::Server> server;
    server->Get("/api/mmc/status", [&status](const httplib::Request&, httplib::Response& response) {
      response.set_content(status, "application/json");
    });
    server.start();
    const RunResult result = sandbox.run({"server", "mmc", "--port", port_text(server.port())});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, ::testing::EndsWith(note)) << status;
  }
}

// What the capture server was sent to /api/anpr and /api/anpr/mmc.
struct Capture {
  std::string path;
  // Number of parts in the multipart form. It shows that nothing besides the image and, when
  // given, the region was sent.
  std::size_t parts = 0;
  std::string image;
  std::string file_name;
  std::string region;
  // Tells a missing region part from one that is present but empty; the region string is empty in
  // both cases.
  bool has_region = false;
  std::string token;
  // Tells a missing token header from an empty one, since get_header_value gives an empty string
  // for a header that is not there.
  bool has_token = false;
};

class DetectCapture : public ::testing::Test {
 protected:
  DetectCapture() {
    // One handler serves both routes; the recorded path tells which of them was called. It runs on
    // the server's threads, not on the thread of the test.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Capture capture;
      capture.path = request.path;
      capture.parts = request.files.size();
      if (auto image = request.files.find("image"); image != request.files.end()) {
        capture.image = image->second.content;
        capture.file_name = image->second.filename;
      }
      if (auto region = request.files.find("region"); region != request.files.end()) {
        capture.region = region->second.content;
        capture.has_region = true;
      }
      capture.has_token = request.has_header("X-TV-ANPR-Token");
      capture.token = request.get_header_value("X-TV-ANPR-Token");
      {
        // The lock covers only the append to the shared list. The capture is built before it and
        // the reply after it from local data.
        const std::lock_guard guard(mutex_);
        captures_.push_back(capture);
      }
      if (capture.region == "down") {
        response.status = 503;
        response.set_content(R"({"detail": "Models not loaded."})", "application/json");
      } else if (capture.region == "none") {
        // The reply has status 200 but success false and an empty list, which the client must show
        // as "(no plates)" and not as an error.
        response.set_content(R"({"success": false, "results": [], "processing_sec": 0})",
                             "application/json");
      } else {
        response.set_content(
            R"({"success": true, "processing_sec": 0.125, "results": [
                {"plate_text": "12\uac003456", "confidence": 96.5, "mmc_make": "Kia",
                 "mmc_model": "K5", "mmc_color": ""},
                {"confidence": 97.5, "mmc_make": ""}]})",
            "application/json");
      }
    };
    // The routes must be in place before start(), so that the first request already finds them.
    server_->Post("/api/anpr", handler);
    server_->Post("/api/anpr/mmc", handler);
    server_.start();
  }

  // Returns a copy made under the lock, so a test can read it while the server is still running.
  std::vector<Capture> captures() {
    const std::lock_guard guard(mutex_);
    return captures_;
  }
  [[nodiscard]] std::string port() const { return port_text(server_.port()); }

  std::mutex mutex_;
  std::vector<Capture> captures_;
  // Declared last so that it is destroyed first: the handler uses mutex_ and captures_, which must
  // still exist while the server can call it.
  LoopbackServer<httplib::Server> server_;
};

TEST_F(DetectCapture, EachImageGoesAsATwoPartFormWithTheTokenAndItsPlatesArePrinted) {
  const CliSandbox sandbox;
  // The double quote in the name would end the quoted file name in the part's header early if it
  // were sent as it is.
  const auto image = sandbox.add_scene("a\".jpg");
  sandbox.add_scene("photo.PNG");
  write_file(sandbox.work() / "notes.txt", "x");
  std::filesystem::create_directories(sandbox.home() / "server");
  // The space and the newline around the token must be stripped before it goes into the header;
  // the capture below expects plain "file-token".
  write_file(sandbox.home() / "server" / "api_token", " file-token\n");

  // The arguments mix a good image, an unsupported type, a missing file and a pattern. The region
  // holds a line break to show that it travels unchanged as the body of a part and does not break
  // the form.
  const RunResult result = sandbox.run({"server", "detect", "a\".jpg", "notes.txt", "gone.jpg",
                                        "*.PNG", "--region", "kr\r\nX", "--port", port()});
  EXPECT_EQ(result.status, 0);
  const std::string plates =
      ": 2 plate(s)  [0.12s]\n"
      "    12\uac003456 (96%)  Kia K5\n"
      "    ? (98%)\n";
  // The warning about gone.jpg comes first although the file is the third argument, so missing
  // files are sorted out before the first image is sent. The total of 3 counts the skipped
  // notes.txt along with the two images, but not gone.jpg.
  EXPECT_EQ(result.out, "Warning: gone.jpg not found, skipping\n"
                        "  a\".jpg" + plates +
                        "Skipping notes.txt: unsupported format\n"
                        "  photo.PNG" + plates +
                        "\nTotal: 3 images processed\n");
  const auto sent = captures();
  // Only the two images reach the server; notes.txt is skipped without a request. ASSERT stops the
  // test here, as the lines below index into the list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/anpr");
  EXPECT_EQ(sent[0].parts, 2u);
  EXPECT_EQ(sent[0].image, read_file(image));
  EXPECT_EQ(sent[0].region, "kr\r\nX");
  EXPECT_EQ(sent[0].token, "file-token");
  // Only the absence of a quote and of line breaks is required; what replaces the quote in the
  // sent name is left open.
  EXPECT_EQ(sent[0].file_name.find_first_of("\"\r\n"), std::string::npos) << sent[0].file_name;
  EXPECT_EQ(sent[1].file_name, "photo.PNG");
}

TEST_F(DetectCapture, FailuresAndEmptyRepliesAreLinesOfTheirImage) {
  const CliSandbox sandbox;
  sandbox.add_scene("car.jpg");
  // The variable's token goes without the token file; no region, no region part.
  const RunResult plain = sandbox.run({"server", "detect", "car.jpg", "--mmc", "--port", port()},
                                      {{"TAVRIN_ANPR_API_TOKEN", "  env-token "}});
  EXPECT_EQ(plain.out, "  car.jpg: 2 plate(s)  [0.12s]\n"
                       "    12\uac003456 (96%)  Kia K5\n"
                       "    ? (98%)\n");
  // The 503 is reported with the reason phrase of its status, and the detail in its JSON body is
  // not printed.
  const RunResult down = sandbox.run({"server", "detect", "car.jpg", "--region", "down",
                                      "--port", port()});
  EXPECT_EQ(down.out, "  car.jpg: Error - server not reachable (Service Unavailable)\n");
  const RunResult none = sandbox.run({"server", "detect", "car.jpg", "--region", "none",
                                      "--port", port()});
  EXPECT_EQ(none.out, "  car.jpg: (no plates)  [0.00s]\n");
  // A directory with an image extension passes the checks for existence and type and fails only
  // when it is read. The run must go on to car.jpg, and the total counts both.
  std::filesystem::create_directory(sandbox.work() / "folder.jpg");
  const RunResult unreadable = sandbox.run({"server", "detect", "folder.jpg", "car.jpg",
                                            "--region", "none", "--port", port()});
  EXPECT_EQ(unreadable.out, "  folder.jpg: Error - Is a directory: folder.jpg\n"
                            "  car.jpg: (no plates)  [0.00s]\n"
                            "\nTotal: 2 images processed\n");
  // When no argument is left after the missing ones are dropped, the usage line is printed without
  // a request, and the status is still 0.
  const RunResult missing = sandbox.run({"server", "detect", "x.jpg", "y.jpg", "--port", port()});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "Warning: x.jpg not found, skipping\n"
                         "Warning: y.jpg not found, skipping\n"
                         "No images provided.\n"
                         "Usage: tv-anpr server detect <image> [image2 ...] [--region korea] "
                         "[--mmc]\n");

  const auto sent = captures();
  // Four requests in the order of the runs: plain, down, none and the car.jpg that followed the
  // folder. folder.jpg and the missing files sent nothing.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "/api/anpr/mmc");
  EXPECT_EQ(sent[0].parts, 1u);
  EXPECT_FALSE(sent[0].has_region);
  EXPECT_EQ(sent[0].token, "env-token");
  EXPECT_FALSE(sent[1].has_token);  // no variable, no token file: no header at all
}

TEST(ServerCommand, TokenIsMadeOnceShownWithASignInLinkAndRotated) {
  const CliSandbox sandbox;
  const auto token_file = sandbox.home() / "server" / "api_token";
  const RunResult first = sandbox.run({"server", "token"});
  EXPECT_EQ(first.status, 0);
  // Takes the first 43 characters, so whatever follows the token in the file is left out. The
  // comparison below also proves the length, because the printed token must be followed directly
  // by the line's end.
  const std::string token = read_file(token_file).substr(0, 43);
  EXPECT_EQ(first.out, "API token: " + token + "\n"
                       "Dashboard sign-in: http://127.0.0.1:8000/login#t=" + token + "\n"
                       "Scripts from other machines send it as:  Authorization: Bearer <token>\n");
  struct stat info {};
  ASSERT_EQ(stat(token_file.c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be 0600, so that only the owner can read
  // or write the token.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second call must print the very same text, which means that the stored token is reused and
  // not made again.
  EXPECT_EQ(sandbox.run({"server", "token"}).out, first.out);

  write_file(sandbox.home() / "server" / "server_config.yaml",
             "server:\n  host: \"::1\"\n  port: 8001\n");
  // --rotate replaces the stored token and adds a line about the restart, which the plain call
  // does not print.
  const RunResult rotated = sandbox.run({"server", "token", "--rotate"});
  const std::string fresh = read_file(token_file).substr(0, 43);
  EXPECT_NE(fresh, token);
  EXPECT_EQ(rotated.out, "API token: " + fresh + "\n"
                         "Dashboard sign-in: http://[::1]:8001/login#t=" + fresh + "\n"
                         "Scripts from other machines send it as:  Authorization: Bearer <token>\n"
                         "New token written. Restart the server to use it: tv-anpr server restart\n");
}

TEST(ServerCommand, LogsShowTheLastLinesAndFollowingEndsQuietlyOnInterrupt) {
  const CliSandbox sandbox;
  EXPECT_EQ(sandbox.run({"server", "logs"}).out, "No log file found\n");
  const auto log = sandbox.home() / "server" / "logs" / "server.log";
  std::filesystem::create_directories(log.parent_path());
  write_file(log, "one\ntwo\nthree\nfour\nfive\n");
  EXPECT_EQ(sandbox.run({"server", "logs", "-n", "3"}).out, "three\nfour\nfive\n");
  // A negative count leaves out that many lines from the start: five lines less the first four
  // leave "five".
  EXPECT_EQ(sandbox.run({"server", "logs", "-n", "-4"}).out, "five\n");

  const auto follow = sandbox.start({"server", "logs", "-f"});
  // Waits until the last existing line has been printed, so that the interrupt arrives while the
  // program is following the log and not while it is still starting up.
  ASSERT_TRUE(follow->wait_for_output("five\n"));
  follow->send(SIGINT);
  const RunResult followed = follow->finish();
  EXPECT_EQ(followed.status, 0);
  // An interrupt is the normal way to end following, so the status is 0 and the usual message
  // about a cancelled operation must not appear.
  EXPECT_THAT(followed.out, ::testing::Not(HasSubstr("Operation cancelled.")));
}

}  // namespace
}  // namespace tavrin::testing
