#include "test_model_store.hpp"

#include <chrono>
#include <stdexcept>

namespace tavrin::testing {
namespace {

constexpr const char* kStorePrefix = "/data/v17/";

}  // namespace

TestModelStore::TestModelStore(const std::filesystem::path& folder)
    : certs_(make_test_certificates()),
      ca_bundle_(folder / "test-ca.pem"),
      server_(certs_.server_cert.get(), certs_.server_key.get()) {
  certs_.write_ca_pem(ca_bundle_);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
      const std::lock_guard guard(mutex_);
      std::string path = request.path;
      if (path.starts_with(kStorePrefix)) path.erase(0, std::string(kStorePrefix).size());
      requests_.push_back(path);
      if (const auto found = handlers_.find(path); found != handlers_.end()) {
        handler = found->second;
      }
    }
    if (handler) {
      handler(request, response);
    } else {
      response.status = 404;
    }
  });
  server_.start();
  port_ = server_.port();
}

TestModelStore::~TestModelStore() { server_.stop(); }

std::string TestModelStore::base() const {
  return "https://127.0.0.1:" + std::to_string(port_) + kStorePrefix;
}

void TestModelStore::serve(const std::string& relative_path, std::string body) {
  serve(relative_path, [body = std::move(body)](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "application/octet-stream");
  });
}

void TestModelStore::serve(const std::string& relative_path, Handler handler) {
  const std::lock_guard guard(mutex_);
  handlers_[relative_path] = std::move(handler);
}

std::vector<std::string> TestModelStore::requests() const {
  const std::lock_guard guard(mutex_);
  return requests_;
}

}  // namespace tavrin::testing
