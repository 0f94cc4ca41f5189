/*
 * Checks a URL by where its host leads. libcurl splits the text; an address literal is judged
 * directly, while a name is first held against a short list of prefixes and then resolved, and its
 * addresses are put to the caller's rules. A refusal is thrown as InternalUrlRefused; otherwise
 * the parsed parts are returned, together with the addresses found for a name.
 */
#include "core/url_guard.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>

namespace tavrin::http {
namespace {

// Host names (and their beginnings) that reach the machine itself or a cloud's instance
// metadata service.
constexpr std::array<std::string_view, 4> kRefusedHostPrefixes = {
    "localhost", "0.0.0.0", "metadata.google", "169.254.169.254"};

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// One part of a parsed URL; empty when the URL has none.
std::string part_of(CURLU* url, CURLUPart part, unsigned flags = 0) {
  // libcurl allocates this text, so it is copied and then released with curl_free.
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value = text;
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The URL split by libcurl's parser, the one the fetch uses too. A text it cannot parse has
// no scheme and no host.
GuardedUrl parse(const std::string& text) {
  GuardedUrl parsed;
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // The flag lets the parser accept schemes libcurl does not support, so such a URL still comes
  // back with its scheme and host filled in.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    parsed.url = text;
    return parsed;
  }
  parsed.url = part_of(url.get(), CURLUPART_URL);
  parsed.scheme = lower(part_of(url.get(), CURLUPART_SCHEME));
  std::string host = lower(part_of(url.get(), CURLUPART_HOST));
  // libcurl gives an IPv6 host in brackets; "[::1]" becomes "::1" before it is parsed as an
  // address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  parsed.host = host;
  // The flag fills in the scheme's usual port when the URL names none, 443 for https. A scheme
  // without a known port yields no text and so 0.
  const std::string port = part_of(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed.port = port.empty() ? 0 : std::stoi(port);
  return parsed;
}

// Only the beginning is compared, so "localhost.localdomain" is refused along with "localhost".
// The list is lower case, so the host must be lowered first, as parse does.
bool has_refused_prefix(std::string_view host) {
  return std::any_of(kRefusedHostPrefixes.begin(), kRefusedHostPrefixes.end(),
                     [&](std::string_view prefix) { return host.starts_with(prefix); });
}

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

std::vector<IpAddress> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One fixed socket type keeps getaddrinfo from listing an address once per type; the search
  // below drops repeats that remain.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, AddrinfoDeleter> owner(found);
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const auto address = IpAddress::from_sockaddr(*entry->ai_addr, entry->ai_addrlen);
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
    }
  }
  return addresses;
}

GuardedUrl reject_internal_url(const std::string& url, const AddressRules& rules) {
  GuardedUrl checked = parse(url);
  // A literal needs no lookup, so neither rules.resolve nor rules.allows is called for it.
  if (const auto literal = IpAddress::parse(checked.host)) {
    if (is_internal_address(*literal)) throw InternalUrlRefused();
    return checked;
  }
  if (has_refused_prefix(checked.host)) throw InternalUrlRefused();
  if (checked.host.empty()) return checked;
  checked.addresses = rules.resolve(checked.host);
  // One address that is not allowed refuses the whole name, even when others are allowed. An empty
  // list passes this test, so a name that did not resolve is returned without addresses.
  if (!std::all_of(checked.addresses.begin(), checked.addresses.end(), rules.allows)) {
    throw InternalUrlRefused();
  }
  return checked;
}

}  // namespace tavrin::http
