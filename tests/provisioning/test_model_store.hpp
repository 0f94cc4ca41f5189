// A model store for tests: a real HTTPS server (cpp-httplib with OpenSSL) on 127.0.0.1 and a
// free port, with a certificate from a test authority made for this process. Each path
// answers with a body or with a handler; every request is logged.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"
#include "support/test_certificates.hpp"

namespace tavrin::testing {

class TestModelStore {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Writes the authority's PEM file into `folder` and starts serving.
  explicit TestModelStore(const std::filesystem::path& folder);
  ~TestModelStore();
  TestModelStore(const TestModelStore&) = delete;
  TestModelStore& operator=(const TestModelStore&) = delete;

  // https://127.0.0.1:<port>/data/v17/
  [[nodiscard]] std::string base() const;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::filesystem::path& ca_bundle() const { return ca_bundle_; }

  // Serves `body` (or runs `handler`) at base() + relative_path.
  void serve(const std::string& relative_path, std::string body);
  void serve(const std::string& relative_path, Handler handler);

  // Paths requested so far, relative to base(), in order.
  [[nodiscard]] std::vector<std::string> requests() const;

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
