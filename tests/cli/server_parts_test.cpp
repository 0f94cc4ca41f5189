// The pieces of `tv-anpr server` that decide things on their own: the parsed options of
// each subcommand, the printed forms of reply values, to which hosts the token file may go,
// the --host check, the sign-in host and the reading of the log's last lines.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_parser.hpp"
#include "cli/cmd_server.hpp"
#include "cli/cmd_server_token.hpp"
#include "cli/reply_text.hpp"
#include "cli/server_api.hpp"
#include "cli/server_log.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::cli {
namespace {

// Runs the real command-line parser with its output caught in strings. Normal output is dropped;
// the error text is handed back only to callers that pass a pointer for it.
ParseOutcome parse(const std::vector<std::string>& arguments, std::string* err = nullptr) {
  std::ostringstream out;
  std::ostringstream errors;
  ParseOutcome outcome = parse_command_line(arguments, out, errors);
  if (err != nullptr) *err = errors.str();
  return outcome;
}

// Parses a command line that must be valid and returns its server options. A failed parse is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, and
// default options are returned so that the empty optional is not dereferenced.
ServerArgs server_args(const std::vector<std::string>& arguments) {
  const ParseOutcome outcome = parse(arguments);
  EXPECT_TRUE(outcome.args.has_value());
  if (!outcome.args) return {};
  EXPECT_EQ(outcome.args->command, "server");
  return outcome.args->server;
}

TEST(ServerOptions, EachSubcommandFillsItsOwnFields) {
  const ServerArgs logs = server_args({"server", "logs", "-n", "10", "-f"});
  EXPECT_EQ(logs.server_command, "logs");
  EXPECT_EQ(logs.lines, 10);
  EXPECT_TRUE(logs.follow);
  // Without -n, logs shows 50 lines.
  EXPECT_EQ(server_args({"server", "logs"}).lines, 50);

  // The same -f means force for stop, but follow for logs above.
  const ServerArgs stop = server_args({"server", "stop", "-f", "--port", "8001"});
  EXPECT_TRUE(stop.force);
  EXPECT_EQ(stop.target_port, 8001);
  EXPECT_FALSE(stop.target_pid);
  // "-1" must be read as the value of --pid and not as an unknown option. Refusing such a pid is
  // left to the stop command.
  EXPECT_EQ(server_args({"server", "stop", "--pid", "-1"}).target_pid, -1);
  EXPECT_TRUE(server_args({"server", "stop", "--all"}).stop_all);

  const ServerArgs start = server_args({"server", "start"});
  EXPECT_EQ(start.server_command, "start");
  // Options that were not given stay unset or false, so later code can tell them from values the
  // user chose.
  EXPECT_FALSE(start.host || start.port || start.threads || start.config || start.daemon);
  // --workers and --threads are two names for one field.
  EXPECT_EQ(server_args({"server", "start", "--workers", "3"}).threads, 3);
  EXPECT_EQ(server_args({"server", "restart", "--threads", "5"}).threads, 5);
  EXPECT_EQ(server_args({"server", "start", "--wo=6", "-d"}).threads, 6);  // a unique prefix

  // "--reg" is accepted as a unique prefix of --region, and the images are collected up to the
  // first option.
  const ServerArgs detect = server_args(
      {"server", "detect", "a.jpg", "b.png", "--mmc", "--reg", "kr", "--port", "9"});
  EXPECT_EQ(detect.images, (std::vector<std::string>{"a.jpg", "b.png"}));
  EXPECT_TRUE(detect.mmc);
  EXPECT_EQ(detect.region, "kr");
  EXPECT_EQ(detect.port, 9);
  // The region subcommand keeps its argument in name; the region field belongs to detect's
  // --region.
  EXPECT_EQ(server_args({"server", "region", "korea"}).name, "korea");
  // The value begins with a dash but must arrive whole as one string, not be split into options of
  // its own.
  EXPECT_EQ(server_args({"server", "upgrade", "--pip-args", "-q --pre"}).pip_args, "-q --pre");
  EXPECT_TRUE(server_args({"server", "token", "--rotate"}).rotate);
  // A bare "server" is a valid command line, and the empty subcommand marks it.
  EXPECT_EQ(server_args({"server"}).server_command, "");
}

TEST(ServerOptions, UsageErrorsEndWithStatusTwo) {
  // In order: a required image is missing, the subcommand is unknown, the count is not a number,
  // the port has trailing text (80x must not be read as 80), and two options are given to
  // subcommands that do not take them.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"server", "detect"},
           {"server", "bogus"},
           {"server", "logs", "-n", "ten"},
           {"server", "start", "--port", "80x"},
           {"server", "status", "--port", "8000"},
           {"server", "logs", "--all"}}) {
    std::string err;
    const ParseOutcome outcome = parse(arguments, &err);
    EXPECT_FALSE(outcome.args) << arguments.back();
    EXPECT_EQ(outcome.exit_status, kUsageErrorStatus) << arguments.back();
    EXPECT_NE(err.find("tv-anpr: error: "), std::string::npos) << err;
  }
}

TEST(ReplyText, ValuesPrintInTheirPlainFormAndFixedDecimalsTieToEven) {
  EXPECT_EQ(value_text(true), "True");
  EXPECT_EQ(value_text(false), "False");
  EXPECT_EQ(value_text(nullptr), "None");
  EXPECT_EQ(value_text(4), "4");
  EXPECT_EQ(value_text(2.0), "2.0");
  EXPECT_EQ(value_text(0.1), "0.1");
  EXPECT_EQ(value_text("kr"), "kr");
  // The halves are exact in binary, so these are true ties: 96.5 goes down to 96 and 97.5 up to
  // 98, the even neighbour both times. Adding a half and cutting off would give 97 for the first.
  EXPECT_EQ(fixed_decimals(96.5, 0), "96");
  EXPECT_EQ(fixed_decimals(97.5, 0), "98");
  EXPECT_EQ(fixed_decimals(0.125, 2), "0.12");
  EXPECT_EQ(fixed_decimals(7, 2), "7.00");
  // Text is not converted, even when it looks like a number.
  EXPECT_THROW((void)fixed_decimals("7", 2), TypeError);
  // The unit is chosen from the unrounded seconds, so 59.6 prints as "60s" and 3599 as "60m". 90
  // seconds are 1.5 minutes, a tie that goes to the even 2. Hours are the largest unit: 90000
  // seconds are 25.0h.
  const std::vector<std::pair<double, std::string>> uptimes = {
      {0, "0s"},      {59.6, "60s"},   {60, "1m"},     {90, "2m"},
      {3599, "60m"},  {3600, "1.0h"},  {5400, "1.5h"}, {90000, "25.0h"}};
  for (const auto& [seconds, text] : uptimes) EXPECT_EQ(uptime_text(seconds), text) << seconds;
}

TEST(ServerApi, BaseAddressAndWhereTheTokenFileMayGo) {
  EXPECT_EQ(server_base_url({}), "http://127.0.0.1:8000");
  ServerArgs args;
  // An empty host and port 0 count as not given, so the defaults apply just as with no options at
  // all.
  args.host = "";
  args.port = 0;
  EXPECT_EQ(server_base_url(args), "http://127.0.0.1:8000");
  args.host = "::1";
  args.port = 8001;
  EXPECT_EQ(server_base_url(args), "http://[::1]:8001");
  // The brackets that an address needs for IPv6 are taken off again, so the result can be compared
  // with a plain host name.
  EXPECT_EQ(url_host("http://[::1]:8001/api/health"), "::1");
  EXPECT_EQ(url_host("http://example.org:80/x?y=1"), "example.org");

  for (const char* host : {"127.0.0.1", "127.8.9.10", "::1", "localhost", "LocalHost", "cam.lan"}) {
    EXPECT_TRUE(file_token_may_go_to(host, "cam.lan")) << host;
  }
  for (const char* host : {"192.0.2.1", "example.org", "128.0.0.1", "::2", "localhost.evil"}) {
    EXPECT_FALSE(file_token_may_go_to(host, "cam.lan")) << host;
  }
  // An empty second argument must not match and so open the way to other hosts.
  EXPECT_FALSE(file_token_may_go_to("example.org", ""));
}

TEST(ServerCommand, HostCheckAndSignInHost) {
  EXPECT_TRUE(host_looks_like_port(std::string("8080")));
  // Blanks around the digits do not hide a port number, but blanks alone, an empty string or a
  // letter among the digits ("8o80") make it something else.
  EXPECT_TRUE(host_looks_like_port(std::string(" 8001\t")));
  for (const auto& host : {std::string(""), std::string("  "), std::string("0.0.0.0"),
                           std::string("host8080"), std::string("8o80")}) {
    EXPECT_FALSE(host_looks_like_port(host)) << host;
  }
  EXPECT_FALSE(host_looks_like_port(std::nullopt));
  // Tab, carriage return and newline get their short escapes, and the vertical tab becomes \x0b.
  // The leading space stays as it is, made visible by the quotes.
  EXPECT_EQ(quoted_host(" 80\t\r\n\v"), "' 80\\t\\r\\n\\x0b'");

  EXPECT_EQ(sign_in_host("0.0.0.0"), "127.0.0.1");
  EXPECT_EQ(sign_in_host("::"), "127.0.0.1");
  EXPECT_EQ(sign_in_host(""), "127.0.0.1");
  EXPECT_EQ(sign_in_host("::1"), "[::1]");
  EXPECT_EQ(sign_in_host("cam.lan"), "cam.lan");
}

// Writes the content to a log in a temporary directory and returns what print_log_lines makes of
// it. The directory object lives until the end of the function, so the file is there while it is
// read.
std::string log_lines(const std::string& content, long count) {
  const testing::TempDir dir("tavrin-log");
  testing::write_file(dir.path() / "server.log", content);
  std::ostringstream out;
  print_log_lines(dir.path() / "server.log", count, out);
  return out.str();
}

TEST(ServerLog, LastLinesAllLinesAndAllButTheFirst) {
  struct Case {
    std::string content;
    long count;
    std::string printed;
  };
  // A positive count prints that many last lines, zero prints all of them, and a negative one
  // skips that many from the start. LF, CRLF and a lone CR all end a line and come out as LF, a
  // last line without an end gets one, and empty lines count. A count larger than the file gives
  // everything, and skipping more lines than there are gives nothing.
  const std::vector<Case> cases = {
      {"a\nb\nc\nd\n", 3, "b\nc\nd\n"},
      {"a\nb\nc\nd", 3, "b\nc\nd\n"},
      {"a\r\nb\r\nc\r\n", 2, "b\nc\n"},
      {"a\rb\rc", 2, "b\nc\n"},
      {"a\n\nb\n", 2, "\nb\n"},
      {"a\nb\n", 3, "a\nb\n"},
      {"a\nb\nc\n", 0, "a\nb\nc\n"},
      {"a\nb\nc\n", -1, "b\nc\n"},
      {"a\nb\n", -5, ""},
      {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(log_lines(c.content, c.count), c.printed) << c.content;
}

TEST(ServerLog, LinesAcrossReadBlocksComeOutWhole) {
  // Lines of 1000 bytes with CRLF ends cross the 64 KiB blocks of both readers.
  std::string content;
  // The expected output: the same lines as in content, but with plain LF ends.
  std::string all;
  for (int i = 0; i < 300; ++i) {
    const std::string line = std::to_string(i) + std::string(1000, 'x');
    content += line + "\r\n";
    all += line + "\n";
  }
  EXPECT_EQ(log_lines(content, 0), all);
  const std::string from_100 = all.substr(all.find("\n100x") + 1);
  EXPECT_EQ(log_lines(content, 200), from_100);
  EXPECT_EQ(log_lines(content, -100), from_100);
}

}  // namespace
}  // namespace tavrin::cli
