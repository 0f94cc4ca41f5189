// One HTTPS GET through libcurl, for model files and the store's catalogue. Only HTTPS is
// spoken, also across redirects (a redirect to any other scheme is refused); server
// certificates and host names are verified against the system's authorities plus the
// optional TAVRIN_ANPR_CA_BUNDLE; connecting and each stall of the transfer time out.
//
//   https_get(url, kChunkSize, [&] { /* 2xx response */ },
//             [&](std::span<const char> chunk) { sink(chunk); return true; });
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "core/errors.hpp"

namespace tavrin::provisioning::detail {

// What failed in a transfer.
enum class HttpsFailure {
  transfer,     // connection, name look-up, HTTP error status, refused redirect, time-out
  certificate,  // the server's certificate: not trusted, or not for the host name
};

// A failed transfer. For `transfer` failures the message is libcurl's description, for
// logs and tests; for `certificate` failures it says for the user what was wrong.
class HttpsError : public RuntimeError {
 public:
  explicit HttpsError(const std::string& message, HttpsFailure failure = HttpsFailure::transfer)
      : RuntimeError(message), failure_(failure) {}
  [[nodiscard]] HttpsFailure failure() const noexcept { return failure_; }

 private:
  HttpsFailure failure_;
};

// Seconds allowed to connect, and for the transfer to stall without receiving a byte.
inline constexpr long kNetworkTimeoutSeconds = 60;

// How a transfer ended without an error.
enum class TransferEnd {
  complete,   // the whole body arrived
  stopped,    // on_chunk asked to stop
  cut_short,  // the server closed the connection before its announced length
};

// Fetches `url`. When the final response has a 2xx status, calls on_open once and then
// on_chunk with the body in pieces of exactly chunk_size bytes (the last one may be
// shorter); on_chunk returns false to stop the transfer. Throws HttpsError when the
// transfer fails; an exception from a callback ends the transfer and is rethrown.
// Thread-safe: every call uses its own connection.
TransferEnd https_get(const std::string& url, std::size_t chunk_size,
                      const std::function<void()>& on_open,
                      const std::function<bool(std::span<const char>)>& on_chunk);

}  // namespace tavrin::provisioning::detail
