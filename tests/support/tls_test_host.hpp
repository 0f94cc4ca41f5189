// An HTTPS host for tests of outgoing downloads: a real TLS server (cpp-httplib with OpenSSL)
// on 127.0.0.1 and a free port, with a certificate from a test authority made for this
// process. Each path answers with a body or a handler (else 404); every request is logged.
// One host can stand for several sites under different path prefixes.
//
//   TlsTestHost host(temp_dir);            // writes temp_dir/test-ca.pem
//   ScopedEnv ca("TAVRIN_ANPR_CA_BUNDLE", host.ca_bundle().c_str());
//   host.serve("/files/a.bin", "bytes");   // https://127.0.0.1:<port>/files/a.bin
//   host.serve("/old", TlsTestHost::redirect("/files/a.bin"));
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback.hpp"
#include "support/test_certificates.hpp"

namespace tavrin::testing {

class TlsTestHost {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Writes the authority's PEM file into `folder` and starts serving.
  explicit TlsTestHost(const std::filesystem::path& folder);
  ~TlsTestHost();
  TlsTestHost(const TlsTestHost&) = delete;
  TlsTestHost& operator=(const TlsTestHost&) = delete;

  // https://127.0.0.1:<port>
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::filesystem::path& ca_bundle() const { return ca_bundle_; }

  // Serves `body` (or runs `handler`) for GET `path`.
  void serve(const std::string& path, std::string body);
  void serve(const std::string& path, Handler handler);

  // Paths requested so far, in order.
  [[nodiscard]] std::vector<std::string> requests() const;

  // Answers `status` with a short text body.
  [[nodiscard]] static Handler status(int status);
  // Answers 302 to `location` (a path on this host or an address).
  [[nodiscard]] static Handler redirect(const std::string& location);
  // Announces `body` whole but sends only its first half, then closes.
  [[nodiscard]] static Handler cut(std::string body);

 private:
  TestCertificates certs_;
  std::filesystem::path ca_bundle_;
  LoopbackServer<httplib::SSLServer> server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
};

}  // namespace tavrin::testing
