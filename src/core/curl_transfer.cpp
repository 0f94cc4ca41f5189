/*
 * Runs one HTTP request as a blocking libcurl transfer and reports how it ended. The request is
 * checked and translated into options on a fresh easy handle, which borrows header lists, form,
 * body and CA path, so these must stay alive until the transfer returns. During the transfer,
 * callbacks pass body bytes to the sink, keep the reason phrase, watch for stalls and filter
 * addresses. They leave their findings in one shared Transfer, because libcurl itself only learns
 * that a callback gave up. Afterwards those findings are read before libcurl's own result code,
 * which decides only when they are silent.
 */
#include "core/curl_transfer.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrin::http::detail {
namespace {

// The static local runs the global set-up once, even with several threads arriving together. Its
// result is kept, so after a failed set-up each later call throws the same error without trying
// again.
void ensure_curl_initialised() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw TransferError(Failure::not_delivered, curl_easy_strerror(result));
}

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
struct MimeDeleter {
  void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
using MimeForm = std::unique_ptr<curl_mime, MimeDeleter>;

// TAVRIN_ANPR_CA_BUNDLE: authorities trusted in addition to the system's; unset or empty
// means none. Read at every transfer.
std::optional<std::string> extra_ca_bundle() {
  const char* value = std::getenv("TAVRIN_ANPR_CA_BUNDLE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  // The copy keeps one path for the whole transfer, whatever later happens to the environment.
  return std::string(value);
}

// Adds the extra CA bundle to the authorities libcurl has already loaded. A bundle that
// cannot be loaded is skipped: the system's authorities still apply, and a refused
// certificate says what was wrong with the bundle.
CURLcode add_extra_authorities(CURL*, void* ssl_context, void* user) {
  // Points at the string inside run_transfer's `bundle`, which outlives the transfer.
  const auto* bundle = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store != nullptr) X509_STORE_load_file(store, bundle->c_str());
  // A failed load leaves entries in this thread's OpenSSL error queue; left there, they could be
  // taken for the cause of a later TLS error.
  ERR_clear_error();
  // Any other code would make libcurl give up the connection, even where the system's authorities
  // suffice.
  return CURLE_OK;
}

// Why the CA file named by TAVRIN_ANPR_CA_BUNDLE adds no authority, or nothing when it does.
std::optional<std::string> ca_bundle_problem(const std::string& bundle) {
  std::error_code error;
  // With the error_code overload a failed lookup does not throw; it gives false and so also reads
  // as missing.
  if (!std::filesystem::exists(bundle, error)) return "is missing";
  // A scratch store repeats the load that add_extra_authorities tried, since that callback drops
  // its result. Nothing put in here affects a connection.
  const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                      &X509_STORE_free);
  const bool loaded = store && X509_STORE_load_file(store.get(), bundle.c_str()) == 1;
  ERR_clear_error();
  if (!loaded) return "holds no certificate that can be read";
  return std::nullopt;
}

// The user's account of a certificate the transfer refused: a host name the certificate
// does not name (libcurl checks it after the chain was verified), or a chain that no
// trusted authority vouches for, with what is wrong with an extra CA file.
TransferError certificate_error(CURL* handle, const std::string& url,
                             const std::optional<std::string>& bundle) {
  // Stays null when the URL cannot be parsed or its host cannot be read; the message then says
  // "the server".
  char* host = nullptr;
  CURLU* parts = curl_url();
  if (parts != nullptr && curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    curl_url_get(parts, CURLUPART_HOST, &host, 0);
  }
  // Copies the text before curl_free releases it on the next line.
  const std::string host_name = host != nullptr ? host : "the server";
  curl_free(host);
  curl_url_cleanup(parts);

  // libcurl checks the host name itself once the handshake has verified the chain; a name
  // that does not fit then leaves the verify result at its "not known yet" value.
  long verify_result = X509_V_OK;
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  // X509_V_OK belongs here too: the chain passed and the peer was still refused, which leaves the
  // name check as the cause. Any other value is a fault in the chain, such as "unable to get local
  // issuer certificate", and goes on to the message below.
  if (verify_result == X509_V_OK || verify_result == X509_V_ERR_UNSPECIFIED ||
      verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
      verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return TransferError(Failure::not_delivered,
                     "the certificate of " + host_name +
                         " is made for another host name (host name mismatch); check the address",
                     true);
  }
  std::string message = "the certificate of " + host_name + " is not trusted (" +
                        X509_verify_cert_error_string(verify_result) + ")";
  if (!bundle) {
    message += "; set TAVRIN_ANPR_CA_BUNDLE to the PEM file of the authority that issued it";
  } else if (const auto problem = ca_bundle_problem(*bundle)) {
    message += "; the CA file named by TAVRIN_ANPR_CA_BUNDLE " + *problem + ": " + *bundle;
  } else {
    message += "; the CA file named by TAVRIN_ANPR_CA_BUNDLE does not vouch for it: " + *bundle;
  }
  return TransferError(Failure::not_delivered, message, true);
}

// Accepts the characters HTTP allows in a method or header name. Spaces, colons, control
// characters and empty text fail, so a name cannot end its line early: "X-Id" passes, "X Id" and
// "X-Id:" do not. The explicit ranges keep the answer independent of the locale.
bool is_token(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

// The size test must come first, because std::equal reads as many characters from `b` as `a` has.
// The casts matter as well: std::tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The caller's headers, and the removal of libcurl's own "Expect" and form Content-Type.
// Values are never quoted in errors: they may be secrets.
HeaderList header_list(const ClientRequest& request) {
  HeaderList list;
  bool has_expect = false;
  bool has_content_type = false;
  const auto append = [&](const std::string& line) {
    // Returns the head of the list, or null on failure with the old list untouched and still owned
    // by `list`. The text is copied, so a temporary line is fine.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw TransferError(Failure::other, "out of memory for request headers");
    // From the second header on, `grown` is the same head that `list` already owns. Without the
    // release, reset would free the very list it is given.
    static_cast<void>(list.release());
    list.reset(grown);
  };
  for (const auto& header : request.headers) {
    if (!is_token(header.name)) throw ValueError("Invalid HTTP header name");
    // The explicit length 3 brings the NUL into the search set. A line break in a value would
    // start a new header line, and a NUL would cut the value short at c_str().
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw ValueError("Invalid value of HTTP header " + header.name);
    }
    // Noted in any letter case, so that a header the caller set is not followed by a removal entry
    // for the same name below.
    has_expect = has_expect || equals_ignoring_case(header.name, "Expect");
    has_content_type = has_content_type || equals_ignoring_case(header.name, "Content-Type");
    // "Name;" is libcurl's way to send a header with an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // A name with a colon and no value tells libcurl to leave that header out. Otherwise it may
  // announce a larger body with "Expect: 100-continue" and wait for the server's go-ahead before
  // sending it.
  if (!has_expect) append("Expect:");
  // A form's Content-Type, with its boundary, is libcurl's own.
  if (!has_content_type && request.method != "GET" && request.form.empty()) {
    // Stops libcurl from labelling a plain body application/x-www-form-urlencoded, its default for
    // posted data.
    append("Content-Type:");
  }
  return list;
}

// CURLOPT_RESOLVE's "host:port:address,address" entry for a pinned host.
HeaderList pinned_entry(const PinnedHost& pinned) {
  std::string entry = pinned.host + ":" + std::to_string(pinned.port) + ":";
  for (std::size_t i = 0; i < pinned.addresses.size(); ++i) {
    const IpAddress& address = pinned.addresses[i];
    if (i > 0) entry += ",";
    entry += address.family() == IpAddress::Family::v6 ? "[" + address.to_string() + "]"
                                                       : address.to_string();
  }
  HeaderList list(curl_slist_append(nullptr, entry.c_str()));
  if (!list) throw TransferError(Failure::other, "out of memory for the pinned host");
  return list;
}

// curl_easy_setopt is variadic and converts nothing, so `value` must already have the exact type
// the option reads: 1L rather than 1, curl_off_t for the _LARGE options.
void set(CURL* handle, CURLoption option, auto value) {
  if (const CURLcode result = curl_easy_setopt(handle, option, value); result != CURLE_OK) {
    throw TransferError(Failure::other, curl_easy_strerror(result));
  }
}

// Zero has to be refused here because libcurl gives it a meaning of its own: the default limit for
// connecting, and no limit at all for the whole transfer.
long positive_milliseconds(std::chrono::milliseconds value) {
  if (value.count() <= 0) throw ValueError("HTTP time-outs must be positive");
  return static_cast<long>(value.count());
}

// The multipart body of `request.form`; libcurl makes the boundary and escapes the names.
MimeForm mime_form(CURL* handle, const ClientRequest& request) {
  MimeForm form(curl_mime_init(handle));
  if (!form) throw TransferError(Failure::other, "out of memory for the form");
  for (const ClientFormPart& part : request.form) {
    // The part belongs to the form and is freed with it, also when a later step throws.
    curl_mimepart* added = curl_mime_addpart(form.get());
    if (added == nullptr ||
        curl_mime_name(added, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(added, part.data.data(), part.data.size()) != CURLE_OK ||
        (part.file_name && curl_mime_filename(added, part.file_name->c_str()) != CURLE_OK) ||
        (part.content_type && curl_mime_type(added, part.content_type->c_str()) != CURLE_OK)) {
      throw TransferError(Failure::other, "out of memory for the form");
    }
  }
  return form;
}

// Picks the options that give the verb and the body. A form comes first and GET and HEAD return
// early, so `request.body` is used only for the remaining methods.
void set_method(CURL* handle, const ClientRequest& request, curl_mime* form) {
  if (!is_token(request.method)) throw ValueError("Invalid HTTP method");
  if (form != nullptr) {
    set(handle, CURLOPT_MIMEPOST, form);
    // MIMEPOST already implies POST; CUSTOMREQUEST replaces just the verb and leaves the form body
    // in place.
    if (request.method != "POST") set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    return;
  }
  if (request.method == "GET") {
    set(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  // NOBODY also tells libcurl to expect no body. With only the verb changed to HEAD it would wait
  // for the bytes that Content-Length announces.
  if (request.method == "HEAD") {
    set(handle, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.method == "POST") {
    set(handle, CURLOPT_POST, 1L);
  } else {
    set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A POST sets its fields even when the body is empty, or libcurl would ask its read callback for
  // data. A PUT with 10 bytes gets the custom verb and a 10-byte body; a DELETE without a body
  // gets the verb alone. POSTFIELDS keeps the pointer and copies nothing, so the request must
  // outlive the transfer.
  if (request.method == "POST" || !request.body.empty()) {
    set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(handle, CURLOPT_POSTFIELDS, request.body.data());
  }
}

// State shared with libcurl's callbacks.
struct Transfer {
  Transfer(CURL* handle, BodySink& sink) : handle(handle), sink(sink) {}

  CURL* handle;
  BodySink& sink;
  bool opened = false;
  bool stopped = false;
  // An exception must not unwind through libcurl's C code, so a callback stores it here and
  // run_transfer rethrows it.
  std::exception_ptr error;
  // The stall watch: bytes moved so far and when that last changed.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // No real byte count is -1, so the first comparison always sees a change and sets `last_move`.
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point last_move;
  bool stalled = false;
  // The connection filter and the first address it refused.
  const std::function<bool(const IpAddress&)>* may_connect = nullptr;
  std::optional<std::string> refused_address;
  std::string reason;

  // Marks itself opened before calling the sink, so the sink is not opened a second time even if
  // it throws or declines. The status is that of the last answer received.
  bool open() {
    opened = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    stopped = !sink.open(status);
    return !stopped;
  }
};

// libcurl hands over a body in pieces and holds back those of redirects it follows, so the first
// piece belongs to the final answer and opens the sink. Returning fewer bytes than offered aborts
// the transfer; `stopped` or `error` records why.
std::size_t write_body(char* data, std::size_t item_size, std::size_t items, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t size = item_size * items;
  try {
    if (!transfer->opened && !transfer->open()) return 0;
    if (!transfer->sink.write({data, size})) {
      transfer->stopped = true;
      return 0;
    }
    return size;
  } catch (...) {
    transfer->error = std::current_exception();
    return 0;
  }
}

// Keeps the reason phrase of each status line ("HTTP/1.1 404 Not Found"); the last one
// belongs to the final answer.
std::size_t read_header(char* data, std::size_t item_size, std::size_t items, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t size = item_size * items;
  std::string_view line(data, size);
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const std::size_t code = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the phrase starts at 13. A line
    // without a second space gives an empty phrase, which also clears the one from an earlier
    // answer.
    const std::size_t phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
    transfer->reason = phrase == std::string_view::npos ? "" : std::string(line.substr(phrase + 1));
  }
  // Any other count would make libcurl abort the transfer.
  return size;
}

// Ends a transfer that moved no byte for the stall time-out. The watch starts once the
// connection is up (TLS included); connecting has its own time-out.
int watch_stall(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  curl_off_t connected = 0;
  // Stays 0 until the connection is ready to carry the request, and up to then each call restarts
  // the clock.
  curl_easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &connected);
  if (connected == 0 || received + sent != transfer->moved) {
    transfer->moved = received + sent;
    transfer->last_move = now;
    return 0;
  }
  // libcurl keeps calling while nothing moves, about once a second. With a limit of 5000 ms and
  // the last byte at 10 s, calls before 15 s return 0 and the first one from then on ends the
  // transfer. The optional is set whenever this callback is installed.
  if (now - transfer->last_move < *transfer->stall_timeout) return 0;
  transfer->stalled = true;
  return 1;
}

// Opens the socket for a connection only when the caller's filter allows its address.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    // This is the address about to be connected to, after name lookup, so redirect targets and
    // pinned hosts meet the same filter. One that is not an IP address is refused without asking
    // it.
    const auto target = IpAddress::from_sockaddr(address->addr, address->addrlen);
    if (!target || !(*transfer->may_connect)(*target)) {
      if (!transfer->refused_address) {
        transfer->refused_address = target ? target->to_string() : "a non-IP address";
      }
      return CURL_SOCKET_BAD;
    }
  } catch (...) {
    transfer->error = std::current_exception();
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the descriptor out of programs this process starts. libcurl takes the
  // socket over and closes it.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl adds up the request bytes of the whole transfer, redirects included, so zero means that
// no request went out at all.
bool never_sent(CURL* handle) {
  long request_size = 0;
  curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_size);
  return request_size == 0;
}

// Separates failures where the request did not go out from those where the server may have acted
// on it. Lookup, connection and TLS errors come before a connection carries its request. A
// time-out or send error can fall on either side, so the bytes sent decide: timing out while
// connecting is not_delivered, while waiting for the answer it is other.
Failure failure_of(CURL* handle, CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return Failure::not_delivered;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
      return never_sent(handle) ? Failure::not_delivered : Failure::other;
    default:
      return Failure::other;
  }
}

}  // namespace

// Header, method and time-out checks all throw before curl_easy_perform, so a request refused by
// them causes no network traffic.
TransferResult run_transfer(const ClientRequest& request, BodySink& sink) {
  ensure_curl_initialised();
  const std::unique_ptr<CURL, EasyDeleter> owner(curl_easy_init());
  if (!owner) throw TransferError(Failure::not_delivered, "libcurl could not start a transfer");
  CURL* handle = owner.get();
  Transfer transfer(handle, sink);
  const std::optional<std::string> bundle = extra_ca_bundle();
  const HeaderList headers = header_list(request);
  const HeaderList pinned = request.pinned_host ? pinned_entry(*request.pinned_host) : HeaderList();
  const MimeForm form = request.form.empty() ? nullptr : mime_form(handle, request);
  // The same list is set for redirects, so an https_only request cannot be led on to plain http.
  const char* protocols = request.schemes == Schemes::https_only ? "https" : "http,https";
  // Starts empty, so a non-empty text after the transfer is libcurl's own detail; otherwise the
  // general text for the code is used.
  char error_text[CURL_ERROR_SIZE] = {};

  set(handle, CURLOPT_URL, request.url.c_str());
  set(handle, CURLOPT_PROTOCOLS_STR, protocols);
  set(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  set(handle, CURLOPT_MAXREDIRS, request.max_redirects);
  set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set(handle, CURLOPT_NOSIGNAL, 1L);
  set(handle, CURLOPT_CONNECTTIMEOUT_MS, positive_milliseconds(request.connect_timeout));
  if (request.total_timeout) {
    set(handle, CURLOPT_TIMEOUT_MS, positive_milliseconds(*request.total_timeout));
  }
  if (request.stall_timeout) {
    // Called only for its check; watch_stall compares the duration itself.
    static_cast<void>(positive_milliseconds(*request.stall_timeout));
    transfer.stall_timeout = request.stall_timeout;
    set(handle, CURLOPT_XFERINFOFUNCTION, &watch_stall);
    set(handle, CURLOPT_XFERINFODATA, &transfer);
    set(handle, CURLOPT_NOPROGRESS, 0L);
  }
  set_method(handle, request, form.get());
  set(handle, CURLOPT_HTTPHEADER, headers.get());
  set(handle, CURLOPT_ERRORBUFFER, error_text);
  set(handle, CURLOPT_WRITEFUNCTION, &write_body);
  set(handle, CURLOPT_WRITEDATA, &transfer);
  if (pinned) set(handle, CURLOPT_RESOLVE, pinned.get());
  // With an empty function the callback is not installed and libcurl opens its own sockets.
  if (request.may_connect) {
    transfer.may_connect = &request.may_connect;
    set(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    set(handle, CURLOPT_OPENSOCKETDATA, &transfer);
  }
  // The empty proxy turns the environment's proxy variables off.
  if (!request.use_environment_proxy) set(handle, CURLOPT_PROXY, "");
  set(handle, CURLOPT_HEADERFUNCTION, &read_header);
  set(handle, CURLOPT_HEADERDATA, &transfer);
  // Without a bundle the TLS context keeps just the authorities libcurl loaded.
  if (bundle) {
    set(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_authorities);
    set(handle, CURLOPT_SSL_CTX_DATA, &*bundle);
  }

  // Blocks until the transfer ends; the callbacks run on this thread, inside this call, so
  // Transfer needs no lock.
  const CURLcode code = curl_easy_perform(handle);
  if (transfer.error) std::rethrow_exception(transfer.error);
  TransferResult result;
  result.reason = transfer.reason;
  // The callbacks' findings come before `code`, which would show a refusal as a failed connection,
  // a stall as an aborted callback and a stop as a write error.
  if (transfer.refused_address) {
    result.end = TransferResult::End::failed;
    result.error = TransferError(Failure::not_delivered,
                                 "Connection to " + *transfer.refused_address +
                                     " refused: the address may not be connected to");
  } else if (transfer.stalled) {
    result.end = TransferResult::End::failed;
    result.error = TransferError(never_sent(handle) ? Failure::not_delivered : Failure::other,
                             "Operation timed out: no data moved for " +
                                 std::to_string(transfer.stall_timeout->count()) + " ms");
  } else if (transfer.stopped) {
    result.end = TransferResult::End::stopped;
  } else if (code == CURLE_PEER_FAILED_VERIFICATION) {
    result.end = TransferResult::End::failed;
    result.error = certificate_error(handle, request.url, bundle);
  } else if (code != CURLE_OK && code != CURLE_PARTIAL_FILE) {
    result.end = TransferResult::End::failed;
    result.error = TransferError(failure_of(handle, code),
                             error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  } else {
    // An empty body never reached the write callback: the sink still gets the status.
    if (!transfer.opened && !transfer.open()) {
      result.end = TransferResult::End::stopped;
    } else if (code == CURLE_PARTIAL_FILE) {
      result.end = TransferResult::End::cut_short;
      result.error =
          TransferError(Failure::other, error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    }
  }
  return result;
}

}  // namespace tavrin::http::detail
