/*
 * Asks a server for its health over HTTP and tells from the reply whether it is this system's.
 * is_anpr_server chains the steps: a bind address becomes a reachable one, the reply is fetched
 * and decoded, and its id is compared. Failures of the request or the decoding end as an empty
 * reply, which counts as "not ours".
 */
#include "daemon/health_probe.hpp"

#include "core/http_client.hpp"

namespace tavrin::daemon {
namespace {

constexpr std::size_t kMaxReplyBytes = 1 << 20;

}  // namespace

std::string server_url(std::string_view host, int port) {
  return "http://" + http::url_host(host) + ":" + std::to_string(port);
}

std::string probe_address(std::string_view address) {
  if (address.empty() || address == "*" || address == "0.0.0.0") return "127.0.0.1";
  if (address == "::") return "::1";
  return std::string(address);
}

// Uses `host` as given; a caller holding a bind address passes it through probe_address first.
std::optional<nlohmann::json> query_health(std::string_view host, int port,
                                           std::chrono::milliseconds timeout) {
  try {
    http::ClientRequest request;
    request.url = server_url(host, port) + "/api/health";
    request.schemes = http::Schemes::http_and_https;
    request.connect_timeout = timeout;
    request.total_timeout = timeout;
    request.max_body_bytes = kMaxReplyBytes;
    const http::ClientResponse answer = http::perform(request);
    if (answer.status < 200 || answer.status >= 300) return std::nullopt;
    // Text that is not JSON makes parse throw, which the handler below turns into nullopt.
    nlohmann::json reply = nlohmann::json::parse(answer.body);
    if (!reply.is_object()) return std::nullopt;
    return reply;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_anpr_reply(const std::optional<nlohmann::json>& reply) {
  if (!reply) return false;
  const auto id = reply->find("server_id");
  // The type is tested first because get<std::string>() throws on a number or null, and nothing
  // here would catch it.
  return id != reply->end() && id->is_string() && id->get<std::string>() == kServerId;
}

bool is_anpr_server(std::string_view host, int port) {
  return is_anpr_reply(query_health(probe_address(host), port));
}

}  // namespace tavrin::daemon
