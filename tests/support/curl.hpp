// Test helper: runs the curl program (from scripts/setup.sh) against a test server and
// returns the status, the headers and the body of the last answer.
//
//   CurlResult r = run_curl({"-X", "POST", url("/probe/echo")});
//   EXPECT_EQ(r.status, 200);
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

struct CurlResult {
  int exit_code = -1;
  int status = 0;       // HTTP status of the first transfer's last answer (0: none)
  std::string codes;    // everything "-w" wrote
  std::string headers;  // raw header block(s) as received
  std::string body;
  std::string stderr_text;

  // The value of the last header `name` (any case) in `headers`, if any.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const {
    const auto lower = [](std::string text) {
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    };
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < headers.size()) {
      std::size_t end = headers.find("\r\n", start);
      if (end == std::string::npos) end = headers.size();
      const std::string line = headers.substr(start, end - start);
      const auto colon = line.find(':');
      if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name)) {
        const auto value = line.find_first_not_of(' ', colon + 1);
        found = value == std::string::npos ? "" : line.substr(value);
      }
      start = end + 2;
    }
    return found;
  }
};

// Runs curl with `args` (add the URL yourself); "-s", the header dump, the body file and
// "-w %{http_code}" come first and apply to the first transfer (a "-w" in `args` replaces
// it). `codes` holds what every "-w" wrote, in order (a transfer after --next may add its
// own).
inline CurlResult run_curl(const std::vector<std::string>& args) {
  TempDir dir("tavrin-curl");
  const auto header_file = dir.path() / "headers";
  const auto body_file = dir.path() / "body";
  std::vector<std::string> argv = {
      "/usr/bin/curl",    "-s", "-S",          "-D", header_file.string(), "-o",
      body_file.string(), "-w", "%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess process(argv, dir.path(),
                       {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}}, "curl");
  ProcessResult done = process.finish();
  CurlResult result;
  result.exit_code = done.status;
  result.stderr_text = done.err;
  result.codes = done.out;
  if (result.codes.size() >= 3 && std::isdigit(static_cast<unsigned char>(result.codes[0]))) {
    result.status = std::atoi(result.codes.substr(0, 3).c_str());
  }
  result.headers = read_file(header_file);
  result.body = read_file(body_file);
  return result;
}

}  // namespace tavrin::testing
