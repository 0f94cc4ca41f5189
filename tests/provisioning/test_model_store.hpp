// A model store for tests: the v17 folder "/data/v17/" of an HTTPS test host (see
// support/tls_test_host.hpp). Each path answers with a body or with a handler; every request
// is logged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/tls_test_host.hpp"

namespace tavrin::testing {

class TestModelStore {
 public:
  using Handler = TlsTestHost::Handler;

  // Writes the authority's PEM file into `folder` and starts serving.
  explicit TestModelStore(const std::filesystem::path& folder) : host_(folder) {}

  // https://127.0.0.1:<port>/data/v17/
  [[nodiscard]] std::string base() const { return host_.origin() + kPrefix; }
  [[nodiscard]] int port() const { return host_.port(); }
  [[nodiscard]] const std::filesystem::path& ca_bundle() const { return host_.ca_bundle(); }

  // Serves `body` (or runs `handler`) at base() + relative_path.
  void serve(const std::string& relative_path, std::string body) {
    host_.serve(kPrefix + relative_path, std::move(body));
  }
  void serve(const std::string& relative_path, Handler handler) {
    host_.serve(kPrefix + relative_path, std::move(handler));
  }

  // Paths requested so far, relative to base(), in order.
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  static constexpr const char* kPrefix = "/data/v17/";
  TlsTestHost host_;
};

}  // namespace tavrin::testing
