// The check of an image address that a client sends, before the server fetches it: refuses
// addresses that may lie in a private or internal network, and resolves a host name once,
// so that the fetch connects to exactly the addresses checked here (see image_fetch.hpp).
//
//   const http::GuardedUrl target = http::reject_internal_url(url);  // InternalUrlRefused
//   const std::string image = http::fetch_image(target);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/address_classes.hpp"
#include "core/errors.hpp"
#include "core/ip_address.hpp"

namespace tavrin::http {

inline constexpr const char* kInternalUrlRefused =
    "URLs pointing to private/internal networks are not allowed";

// Every address the system's resolver gives for `host` (both families); none when the name
// does not resolve. Blocking.
[[nodiscard]] std::vector<IpAddress> resolve_host(const std::string& host);

// How host names are resolved and which addresses may be connected to. Servers keep the
// defaults; tests put a fake host under a test name.
struct AddressRules {
  std::function<std::vector<IpAddress>(const std::string& host)> resolve = resolve_host;
  std::function<bool(const IpAddress&)> allows = is_public_unicast;
};

// The refusal of an address: its message is kInternalUrlRefused.
class InternalUrlRefused : public ValueError {
 public:
  InternalUrlRefused() : ValueError(kInternalUrlRefused) {}
};

// An address that passed the check, as the fetch is to use it.
struct GuardedUrl {
  std::string url;     // as the parser wrote it back; the text the fetch asks for
  std::string scheme;  // lower case; empty when the text is no URL
  std::string host;    // lower case, an IPv6 literal without brackets; empty without authority
  int port = 0;        // the given port or the scheme's default; 0 when neither is known
  std::vector<IpAddress> addresses;  // what a host name resolved to, each one allowed
};

// Refuses (InternalUrlRefused) a URL whose host is
// - a literal address that is private, loopback, reserved or link-local
//   (is_internal_address; other literals, multicast among them, pass here),
// - a name beginning with "localhost", "0.0.0.0", "metadata.google" or "169.254.169.254",
// - or a name that resolves (through `rules.resolve`, asked once) to any address that
//   `rules.allows` refuses.
// A name that does not resolve, a URL without an authority and a text that is no URL pass;
// their fetch fails. Thread-safe; blocking while the name resolves.
[[nodiscard]] GuardedUrl reject_internal_url(const std::string& url, const AddressRules& rules = {});

}  // namespace tavrin::http
