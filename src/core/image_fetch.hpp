// The fetch of an image from an address that a client sent, after reject_internal_url has
// checked it: http and https only, to the checked addresses only (the name is not looked up
// again), never through a proxy, no redirect followed, bounded in size and time.
//
//   const std::string image = http::fetch_image(http::reject_internal_url(url));
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/url_guard.hpp"

namespace tavrin::http {

struct FetchLimits {
  std::size_t max_bytes = std::size_t{25} * 1024 * 1024;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(30);
};

// GETs `target` (without headers of its own; https certificates verified) and returns the
// whole body of a 2xx answer. Every connection goes to an address that `rules.allows`
// accepts: a literal host is checked before anything is sent, a name connects only to the
// addresses the check resolved it to, and each address is checked again as the socket opens.
// Throws TransferError for a scheme other than http or https, a text that is no URL, a name
// that did not resolve, a refused address, a failed or timed-out transfer, a body longer
// than `limits.max_bytes`, and any status other than 2xx (a redirect included: its target is
// never asked). Thread-safe; blocking.
[[nodiscard]] std::string fetch_image(const GuardedUrl& target, const AddressRules& rules = {},
                                      const FetchLimits& limits = {});

}  // namespace tavrin::http
