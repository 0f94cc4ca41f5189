#include "provisioning/https_get.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/version.hpp"
#include "provisioning/model_store.hpp"

namespace tavrin::provisioning::detail {
namespace {

constexpr long kMaxRedirects = 10;

void ensure_curl_initialised() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw HttpsError(curl_easy_strerror(result));
}

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

// State shared with libcurl's write callback.
class Transfer {
 public:
  std::exception_ptr error;  // thrown by a callback inside libcurl, rethrown after it

  Transfer(CURL* handle, std::size_t chunk_size, const std::function<void()>& on_open,
           const std::function<bool(std::span<const char>)>& on_chunk)
      : handle_(handle), chunk_size_(chunk_size), on_open_(on_open), on_chunk_(on_chunk) {
    buffer_.reserve(chunk_size_);
  }

  // Returns false when the transfer must stop.
  bool receive(const char* data, std::size_t size) {
    if (!open()) return false;
    while (size > 0) {
      const std::size_t take = std::min(size, chunk_size_ - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + take);
      data += take;
      size -= take;
      if (buffer_.size() == chunk_size_ && !flush()) return false;
    }
    return true;
  }

  // Delivers what is left once the body has ended.
  void finish() {
    if (open() && !buffer_.empty()) flush();
  }

  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] bool refused_status() const { return refused_status_; }

 private:
  // Calls on_open for a 2xx response, once; refuses any other status.
  bool open() {
    if (opened_) return true;
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      refused_status_ = true;
      return false;
    }
    opened_ = true;
    on_open_();
    return true;
  }

  bool flush() {
    const bool go_on = on_chunk_({buffer_.data(), buffer_.size()});
    buffer_.clear();
    if (!go_on) stopped_ = true;
    return go_on;
  }

  CURL* handle_;
  std::size_t chunk_size_;
  const std::function<void()>& on_open_;
  const std::function<bool(std::span<const char>)>& on_chunk_;
  std::vector<char> buffer_;
  bool opened_ = false;
  bool stopped_ = false;
  bool refused_status_ = false;
};

std::size_t write_body(char* data, std::size_t item_size, std::size_t items, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t size = item_size * items;
  try {
    return transfer->receive(data, size) ? size : 0;
  } catch (...) {
    transfer->error = std::current_exception();
    return 0;
  }
}

// Why the CA file named by TAVRIN_ANPR_CA_BUNDLE adds no authority, or nothing when it does.
std::optional<std::string> ca_bundle_problem(const std::string& bundle) {
  std::error_code error;
  if (!std::filesystem::exists(bundle, error)) return "is missing";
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
HttpsError certificate_error(CURL* handle, const std::string& url,
                             const std::optional<std::string>& bundle) {
  char* host = nullptr;
  CURLU* parts = curl_url();
  if (parts != nullptr && curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    curl_url_get(parts, CURLUPART_HOST, &host, 0);
  }
  const std::string host_name = host != nullptr ? host : url;
  curl_free(host);
  curl_url_cleanup(parts);

  // libcurl checks the host name itself once the handshake has verified the chain; a name
  // that does not fit then leaves the verify result at its "not known yet" value.
  long verify_result = X509_V_OK;
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  if (verify_result == X509_V_OK || verify_result == X509_V_ERR_UNSPECIFIED ||
      verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
      verify_result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return HttpsError("the certificate of " + host_name + " is for another host name (host name " +
                          "mismatch); check TAVRIN_ANPR_MODEL_STORE",
                      HttpsFailure::certificate);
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
  return HttpsError(message, HttpsFailure::certificate);
}

// Adds the extra CA bundle to the trusted authorities that libcurl has already loaded.
// A bundle that cannot be loaded is skipped: the system's authorities still apply, and a
// refused certificate says what was wrong with it.
CURLcode add_extra_authorities(CURL*, void* ssl_context, void* user) {
  const auto* bundle = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store != nullptr) X509_STORE_load_file(store, bundle->c_str());
  ERR_clear_error();
  return CURLE_OK;
}

void set(CURL* handle, CURLoption option, auto value) {
  if (const CURLcode result = curl_easy_setopt(handle, option, value); result != CURLE_OK) {
    throw HttpsError(curl_easy_strerror(result));
  }
}

}  // namespace

TransferEnd https_get(const std::string& url, std::size_t chunk_size,
                      const std::function<void()>& on_open,
                      const std::function<bool(std::span<const char>)>& on_chunk) {
  ensure_curl_initialised();
  const std::unique_ptr<CURL, EasyDeleter> owner(curl_easy_init());
  if (!owner) throw HttpsError("libcurl could not start a transfer");
  CURL* handle = owner.get();
  Transfer transfer(handle, chunk_size, on_open, on_chunk);
  const std::optional<std::string> bundle = extra_ca_bundle();
  const std::string user_agent = std::string("tavrin-anpr/") + kVersion;
  char error_text[CURL_ERROR_SIZE] = {};

  set(handle, CURLOPT_URL, url.c_str());
  set(handle, CURLOPT_PROTOCOLS_STR, "https");
  set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(handle, CURLOPT_FOLLOWLOCATION, 1L);
  set(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set(handle, CURLOPT_FAILONERROR, 1L);
  set(handle, CURLOPT_NOSIGNAL, 1L);
  set(handle, CURLOPT_CONNECTTIMEOUT, kNetworkTimeoutSeconds);
  set(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(handle, CURLOPT_LOW_SPEED_TIME, kNetworkTimeoutSeconds);
  set(handle, CURLOPT_USERAGENT, user_agent.c_str());
  set(handle, CURLOPT_ERRORBUFFER, error_text);
  set(handle, CURLOPT_WRITEFUNCTION, &write_body);
  set(handle, CURLOPT_WRITEDATA, &transfer);
  if (bundle) {
    set(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_authorities);
    set(handle, CURLOPT_SSL_CTX_DATA, &*bundle);
  }

  const CURLcode result = curl_easy_perform(handle);
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (transfer.stopped()) return TransferEnd::stopped;
  if (transfer.refused_status()) throw HttpsError("the server answered with a non-2xx status");
  if (result == CURLE_PEER_FAILED_VERIFICATION) throw certificate_error(handle, url, bundle);
  if (result != CURLE_OK && result != CURLE_PARTIAL_FILE) {
    throw HttpsError(error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
  }
  transfer.finish();  // also opens an empty 2xx response
  if (transfer.refused_status()) throw HttpsError("the server answered with a non-2xx status");
  if (transfer.stopped()) return TransferEnd::stopped;
  return result == CURLE_PARTIAL_FILE ? TransferEnd::cut_short : TransferEnd::complete;
}

}  // namespace tavrin::provisioning::detail
