// The one outgoing HTTP client of the project (libcurl), for model files, the cloud
// make/model/colour service, the local model server, release downloads and calls to a
// running server. Every call makes one fresh connection; server certificates and host names
// are always verified, against the system's authorities plus the optional
// TAVRIN_ANPR_CA_BUNDLE (a PEM file). Nothing is sent that the caller did not ask for: no
// User-Agent, no "Expect: 100-continue", no default Content-Type for a body.
//
//   http::ClientRequest request{.method = "POST", .url = url, .body = body,
//                         .schemes = http::Schemes::http_and_https};
//   request.connect_timeout = request.stall_timeout = std::chrono::seconds(10);
//   const http::ClientResponse answer = http::perform(request);  // any status, with its body
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/ip_address.hpp"

namespace tavrin::http {

// Which schemes a request (and every redirect it follows) may use.
enum class Schemes { https_only, http_and_https };

struct Header {
  std::string name;
  std::string value;
};

// The addresses a host name stands for in one transfer (its name is not looked up).
struct PinnedHost {
  std::string host;
  int port = 0;
  std::vector<IpAddress> addresses;
};

// One part of a multipart/form-data body. libcurl writes the part headers: a random
// boundary, and a quote, CR or LF in the name or file name escaped (%22, %0D, %0A), so no
// name or value can add or rewrite parts.
struct ClientFormPart {
  std::string name;
  std::string data;                         // sent unchanged
  std::optional<std::string> file_name;     // present: a file part
  std::optional<std::string> content_type;  // present: the part's Content-Type
};

struct ClientRequest {
  std::string method = "GET";  // "GET", "POST", or any other method name
  std::string url;
  std::vector<Header> headers;  // sent in this order, beside Host and Content-Length
  std::string body;             // sent with every method but GET
  // Non-empty: the body is this multipart form (`body` is not sent) and its Content-Type
  // names the boundary; the method still applies.
  std::vector<ClientFormPart> form;
  Schemes schemes = Schemes::https_only;
  bool follow_redirects = false;  // when false, a 3xx answer is returned like any other
  long max_redirects = 10;
  // Time allowed to connect (and finish the TLS handshake).
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // The whole transfer, from the start; nullopt: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Once connected, how long the transfer may go without moving a byte either way (checked
  // about once a second while idle); nullopt: no limit.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // A longer body fails the transfer (for a file download: no file is left).
  std::optional<std::size_t> max_body_bytes;
  // Connects to these addresses for the host and port, without asking a resolver.
  std::optional<PinnedHost> pinned_host;
  // Asked with every address the transfer is about to connect to (a pinned one included);
  // false refuses that connection. None: every address.
  std::function<bool(const IpAddress&)> may_connect;
  // false: never through a proxy, whatever http_proxy, https_proxy or all_proxy say.
  bool use_environment_proxy = true;
};

struct ClientResponse {
  long status = 0;
  std::string body;
  std::string reason;  // the status line's reason phrase ("Not Found"); empty over HTTP/2
};

// How a transfer failed: `not_delivered` when the request never reached the server (name
// look-up, refused connection or address, TLS failure, a time-out before the request was sent),
// `other` for everything after that and for refused schemes and bad addresses.
enum class Failure { not_delivered, other };

// A failed transfer. The message is libcurl's reason; it never holds the address's path
// or query, the headers or the body of the request. When the server's certificate was
// refused (`certificate_refused`), the message says for the user what was wrong: not
// trusted (and what is wrong with the TAVRIN_ANPR_CA_BUNDLE file, if one is named) or made
// for another host name.
class TransferError : public RuntimeError {
 public:
  TransferError(Failure failure, const std::string& reason, bool certificate_refused = false)
      : RuntimeError(reason), failure_(failure), certificate_refused_(certificate_refused) {}
  [[nodiscard]] Failure failure() const noexcept { return failure_; }
  [[nodiscard]] bool certificate_refused() const noexcept { return certificate_refused_; }

 private:
  Failure failure_;
  bool certificate_refused_;
};

// Sends `request` and returns the final answer, whatever its status, with its whole body.
// Throws TransferError when no answer arrived whole (a body cut short included), ValueError for
// a header with a line break or a name that is not an HTTP token. Thread-safe.
[[nodiscard]] ClientResponse perform(const ClientRequest& request);

// Like perform, but a 2xx body goes to `target`: written to a fresh temporary file beside it
// and renamed over it once complete, so a failed or cut transfer leaves `target` as it was
// and no partial file. Other statuses return their body (at most max_body_bytes or 1 MiB)
// and touch nothing. Throws as perform, and OSError when the file cannot be written.
ClientResponse download_to_file(const ClientRequest& request, const std::filesystem::path& target);

// Approves a complete 2xx body, given the temporary file that holds it.
using FileCheck = std::function<bool(const std::filesystem::path& complete_file)>;

struct CheckedDownload {
  ClientResponse response;
  bool replaced = false;  // the body passed `accept` and now stands at the target
};

// Like download_to_file, but the complete body replaces `target` only when `accept` approves
// it; otherwise its temporary file is removed and `target` stays as it was. An exception
// from `accept` propagates the same way.
CheckedDownload download_checked(const ClientRequest& request, const std::filesystem::path& target,
                                 const FileCheck& accept);

// How stream_body ended without an error.
enum class TransferEnd {
  complete,   // the whole body arrived
  stopped,    // on_chunk asked to stop
  cut_short,  // the server closed the connection before its announced length
};

// For a 2xx answer, calls on_open once and then on_chunk with the body in pieces of exactly
// chunk_size bytes (the last one may be shorter); on_chunk returns false to stop. Any other
// status throws TransferError (`other`). An exception from a callback ends the transfer and is
// rethrown. Thread-safe.
TransferEnd stream_body(const ClientRequest& request, std::size_t chunk_size,
                        const std::function<void()>& on_open,
                        const std::function<bool(std::span<const char>)>& on_chunk);

// `host` as it stands in a URL: an IPv6 address in brackets ("::1" -> "[::1]"); names,
// IPv4 addresses and hosts already in brackets unchanged.
[[nodiscard]] std::string url_host(std::string_view host);

}  // namespace tavrin::http
