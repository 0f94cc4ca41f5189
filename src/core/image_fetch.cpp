/*
 * Turns an already checked URL into a single GET whose connections are confined to permitted
 * addresses. The scheme and host are tested first, then a literal address is judged on the spot
 * while a name is pinned to its earlier look-up results, and only then is the request sent.
 */
#include "core/image_fetch.hpp"

#include "core/http_client.hpp"

namespace tavrin::http {

std::string fetch_image(const GuardedUrl& target, const AddressRules& rules,
                        const FetchLimits& limits) {
  if (target.scheme != "http" && target.scheme != "https") {
    throw TransferError(Failure::not_delivered,
                        "Only http and https addresses can be fetched: " +
                            (target.scheme.empty() ? std::string("no URL scheme")
                                                   : "scheme " + target.scheme));
  }
  if (target.host.empty()) throw TransferError(Failure::not_delivered, "The URL names no host");

  ClientRequest request;
  request.url = target.url;
  request.schemes = Schemes::http_and_https;
  request.follow_redirects = false;
  request.connect_timeout = limits.connect_timeout;
  request.total_timeout = limits.total_timeout;
  request.max_body_bytes = limits.max_bytes;
  request.use_environment_proxy = false;
  // The same rule is asked again for each connection, so pinned addresses are covered as well as
  // literal ones.
  request.may_connect = rules.allows;
  if (const auto literal = IpAddress::parse(target.host)) {
    if (!rules.allows(*literal)) {
      throw TransferError(Failure::not_delivered,
                          "The address " + literal->to_string() + " may not be fetched from");
    }
  } else {
    if (target.addresses.empty()) {
      throw TransferError(Failure::not_delivered, "Could not resolve host: " + target.host);
    }
    // Pinning stops a second look-up from giving a different answer than the one that was checked.
    request.pinned_host = PinnedHost{target.host, target.port, target.addresses};
  }

  ClientResponse answer = perform(request);
  if (answer.status < 200 || answer.status > 299) {
    throw TransferError(Failure::other,
                        "The image server answered with status " + std::to_string(answer.status));
  }
  // The explicit move is needed because a member of a local is not moved by a plain return.
  return std::move(answer.body);
}

}  // namespace tavrin::http
