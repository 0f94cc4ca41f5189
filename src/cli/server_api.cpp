/*
 * Sends one request to a server and returns its reply as a JSON object. server_api builds a form
 * or a JSON body, asks api_token_for for the token that may go to the URL's host, and turns any
 * status outside 200..299 into HttpStatusError. The token comes from the environment first, and
 * from the local file only when the host is loopback or the configured one. server_base_url makes
 * the address from the command's options.
 */
#include "cli/server_api.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "config/api_token.hpp"
#include "config/server_config.hpp"
#include "core/http_client.hpp"
#include "core/json_text.hpp"

namespace tavrin::cli {
namespace {

constexpr const char* kTokenHeader = "X-TV-ANPR-Token";
constexpr int kDefaultPort = 8000;

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // Last minus first plus one is the length: in " ab " first is 1 and last is 2, so two characters
  // are kept.
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool is_loopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    // Only ::1 is loopback in IPv6. inet_pton takes it without brackets, which is how url_host
    // returns it.
    return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  }
  return lower(host) == "localhost";
}

std::string configured_host() {
  const ServerConfig config = load_config();
  const auto server = config.find("server");
  // A missing or mistyped setting gives an empty host, which file_token_may_go_to treats as
  // matching nothing.
  if (server == config.end() || !server->is_object()) return {};
  const auto host = server->find("host");
  return host != server->end() && host->is_string() ? host->get<std::string>() : std::string();
}

// The text form of a form field's value: text as it is, anything else as JSON.
std::string field_text(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : to_json_text(value, kCompactJsonStyle);
}

}  // namespace

std::string server_base_url(const ServerArgs& args) {
  const std::string host = args.host && !args.host->empty() ? *args.host : "127.0.0.1";
  // Port 0 counts as not given and becomes the default, 8000.
  const int port = args.port && *args.port != 0 ? *args.port : kDefaultPort;
  return "http://" + http::url_host(host) + ":" + std::to_string(port);
}

HttpStatusError::HttpStatusError(long status, const std::string& reason)
    : RuntimeError("HTTP Error " + std::to_string(status) + ": " + reason),
      status_(status),
      reason_(reason) {}

std::string url_host(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with("[")) return std::string(url.substr(1, url.find(']') - 1));
  // Without a port rfind gives npos, and the whole text is the host.
  return std::string(url.substr(0, url.rfind(':')));
}

bool file_token_may_go_to(std::string_view host, std::string_view configured) {
  const std::string name(host);
  if (is_loopback(name)) return true;
  // Names are compared as text, ignoring case and without resolving them, so another name for the
  // same machine does not match.
  return !configured.empty() && lower(name) == lower(configured);
}

std::string api_token_for(std::string_view host) {
  try {
    if (const char* variable = std::getenv("TAVRIN_ANPR_API_TOKEN")) {
      std::string token = trimmed(variable);
      // A blank variable falls through to the file token; one with text is returned before the
      // host is looked at.
      if (!token.empty()) return token;
    }
    if (!file_token_may_go_to(host, configured_host())) return {};
    return local_api_token();
  } catch (const std::exception&) {
    return {};  // a token that cannot be read is not sent
  }
}

nlohmann::ordered_json server_api(const std::string& url, const std::string& method,
                                  const nlohmann::ordered_json& data,
                                  const std::vector<FilePart>& files,
                                  std::chrono::milliseconds timeout, ApiToken token) {
  http::ClientRequest request;
  request.url = url;
  request.method = method;
  request.schemes = http::Schemes::http_and_https;
  request.connect_timeout = timeout;
  request.stall_timeout = timeout;
  // Files force POST whatever method was passed, and data travels as form fields beside them.
  // Without files, data is sent only with POST or PUT.
  if (!files.empty()) {
    request.method = "POST";
    for (const FilePart& file : files) {
      request.form.push_back({file.name, file.content, file.file_name, file.content_type});
    }
    for (const auto& [key, value] : data.items()) {
      request.form.push_back({key, field_text(value), std::nullopt, std::nullopt});
    }
  } else if (!data.empty() && (method == "POST" || method == "PUT")) {
    request.body = to_json_text(data, kCompactJsonStyle);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  if (token == ApiToken::sent) {
    if (const std::string value = api_token_for(url_host(url)); !value.empty()) {
      request.headers.push_back({kTokenHeader, value});
    }
  }

  const http::ClientResponse answer = http::perform(request);
  if (answer.status < 200 || answer.status > 299) {
    throw HttpStatusError(answer.status, answer.reason);
  }
  nlohmann::ordered_json reply = parse_json_text(answer.body);
  // Valid JSON such as a list or a number is refused too, so callers can look keys up in the
  // reply.
  if (!reply.is_object()) throw ValueError("the server's reply is not a JSON object");
  return reply;
}

}  // namespace tavrin::cli
