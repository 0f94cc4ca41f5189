#include "server/guard/access_guard.hpp"

#include <cstdint>

#include "config/utf8_text.hpp"
#include "core/json_text.hpp"
#include "server/guard/access_rules.hpp"

namespace tavrin::server {
namespace {

using server_config::detail::trim_blanks;

constexpr std::string_view kHostNotAllowed = "Host not allowed";
constexpr std::string_view kCrossOriginRefused = "Cross-origin request refused";
constexpr std::string_view kTokenRequired =
    "API token required. Run on the server: tv-anpr server token";
constexpr std::string_view kBearerPrefix = "bearer ";
constexpr const char* kJsonType = "application/json";

// Header bytes are Latin-1 text; the token, the cookie value and the configured origins are
// UTF-8, so header values are compared in their UTF-8 form.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      text += byte;
    } else {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// The last occurrence of a header (names match in any case); nothing when absent.
std::optional<std::string> header(const httplib::Request& request, const char* name) {
  const std::size_t count = request.get_header_value_count(name);
  if (count == 0) return std::nullopt;
  return latin1_to_utf8(request.get_header_value(name, count - 1));
}

std::string header_or_empty(const httplib::Request& request, const char* name) {
  return header(request, name).value_or(std::string());
}

// The site lower-cased, without trailing "/", as origins are compared.
std::string normalized_origin(std::string_view site) {
  const auto end = site.find_last_not_of('/');
  return ascii_lower(site.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

bool carries_body(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") ||
         request.get_header_value<std::uint64_t>("Content-Length") > 0;
}

AccessVerdict refused(int status, std::string_view detail) {
  return {AccessVerdict::Outcome::kRefused, false, status, detail};
}

}  // namespace

AccessGuard::AccessGuard(std::string_view bind_host, std::string token,
                         const std::vector<std::string>& allowed_origins)
    : loopback_(is_loopback_host(bind_host)),
      token_(std::move(token)),
      session_(token_.empty() ? std::string() : session_value(token_)) {
  for (const auto& site : allowed_origins) allowed_.insert(normalized_origin(site));
}

AccessVerdict AccessGuard::evaluate(const httplib::Request& request) const {
  const std::string host = header_or_empty(request, "host");
  if (loopback_ && !is_loopback_name(host_only(host))) return refused(403, kHostNotAllowed);

  if (const auto origin = header(request, "origin")) {
    const std::string o = normalized_origin(*origin);
    const std::string own_host = ascii_lower(host);
    // An empty origin or host names no site: never the server's own, never allowed.
    const bool named = !o.empty() && !own_host.empty();
    const bool own = named && (o == "http://" + own_host || o == "https://" + own_host);
    const bool allowed = !o.empty() && allowed_.contains(o);
    if (!own && !allowed) return refused(403, kCrossOriginRefused);
    if (request.method == "OPTIONS" && allowed &&
        request.has_header("access-control-request-method")) {
      return {AccessVerdict::Outcome::kPreflight, false, 0, {}};
    }
  }

  const bool authed = loopback_ || has_token(request);
  if (!authed && !is_public_path(request.path)) return refused(401, kTokenRequired);
  return {AccessVerdict::Outcome::kAdmitted, authed, 0, {}};
}

bool AccessGuard::admit(const httplib::Request& request, httplib::Response& response) const {
  const AccessVerdict verdict = evaluate(request);
  if (verdict.outcome != AccessVerdict::Outcome::kRefused) return true;
  deny(request, response, verdict.status, verdict.detail);
  return false;
}

bool AccessGuard::is_authed(const httplib::Request& request) const {
  const AccessVerdict verdict = evaluate(request);
  return verdict.outcome == AccessVerdict::Outcome::kAdmitted && verdict.signed_in;
}

bool AccessGuard::has_token(const httplib::Request& request) const {
  if (token_.empty()) return false;

  const std::string auth = header_or_empty(request, "authorization");
  if (ascii_lower(auth.substr(0, kBearerPrefix.size())) == kBearerPrefix &&
      same(trim_blanks(std::string_view(auth).substr(kBearerPrefix.size())), token_)) {
    return true;
  }
  if (same(header_or_empty(request, "x-tv-anpr-token"), token_)) return true;

  const std::string session = cookie(header_or_empty(request, "cookie"), kSessionCookie);
  if (session.empty() || !same(session, session_)) return false;
  const std::string& method = request.method;
  if (method == "GET" || method == "HEAD" || method == "OPTIONS") return true;
  return header(request, "x-tv-anpr") == "1";
}

void deny(const httplib::Request& request, httplib::Response& response, int status,
          std::string_view message) {
  response.status = status;
  std::string body = to_json_text({{"detail", message}});
  if (!carries_body(request)) {
    response.set_content(body, kJsonType);
    return;
  }
  // The body of a refused request is never read, and the server would take it for the next
  // request on the connection. A content provider that reports failure once the whole answer
  // is written makes the server close the connection after it.
  response.set_header("Connection", "close");
  const std::size_t length = body.size();
  response.set_content_provider(
      length, kJsonType,
      [body = std::move(body)](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
        sink.write(body.data() + offset, size);
        return false;
      });
}

}  // namespace tavrin::server
