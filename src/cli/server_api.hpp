// The command line's client of a running server: the base address from --host/--port, and
// one JSON request with the local API token.
//
//   const std::string base = server_base_url(args.server);   // "http://127.0.0.1:8000"
//   nlohmann::ordered_json health = server_api(base + "/api/health?detailed=true");
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parsed_args.hpp"
#include "core/errors.hpp"

namespace tavrin::cli {

// "http://<host>:<port>": host 127.0.0.1 when absent or empty, port 8000 when absent or 0.
// An IPv6 address gets its brackets ("http://[::1]:8000"); nothing else is checked.
[[nodiscard]] std::string server_base_url(const ServerArgs& args);

// The server answered with a status outside 200-299. The message is "HTTP Error <status>:
// <reason>"; the body is not read.
class HttpStatusError : public RuntimeError {
 public:
  HttpStatusError(long status, const std::string& reason);
  [[nodiscard]] long status() const noexcept { return status_; }
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

 private:
  long status_;
  std::string reason_;
};

// One file part of a form: sent as the part `name` with the file name and content type.
struct FilePart {
  std::string name;
  std::string file_name;
  std::string content;
  std::string content_type;
};

// Whether a request carries the local API token.
enum class ApiToken { sent, not_sent };

// Sends one request and returns the reply's JSON object. With `files`, a multipart form
// (the files, then `data` as text parts) sent as POST whatever `method` says; else with
// `data` and POST or PUT, `data` as a JSON body; else no body. The local API token goes
// along as "X-TV-ANPR-Token" (see api_token_for) unless `token` is not_sent. `timeout`
// limits connecting and each wait for data. Throws http::TransferError when the exchange
// fails, HttpStatusError for an error status, ValueError for a reply that is not a JSON
// object.
[[nodiscard]] nlohmann::ordered_json server_api(
    const std::string& url, const std::string& method = "GET",
    const nlohmann::ordered_json& data = nlohmann::ordered_json::object(),
    const std::vector<FilePart>& files = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(30), ApiToken token = ApiToken::sent);

// The token to send to `host`: TAVRIN_ANPR_API_TOKEN (trimmed), set on purpose, goes to any
// host; the token file only to this machine (see file_token_may_go_to) or the configured
// server.host. Empty when there is none to send; a failure to read one counts as none.
[[nodiscard]] std::string api_token_for(std::string_view host);

// True for a loopback address (127.0.0.0/8, ::1), "localhost" or `configured_host`.
[[nodiscard]] bool file_token_may_go_to(std::string_view host, std::string_view configured_host);

// The host of an "http://host:port/..." address, without the brackets of an IPv6 address.
[[nodiscard]] std::string url_host(std::string_view url);

}  // namespace tavrin::cli
