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
  if (!server_.is_valid()) throw std::runtime_error("test HTTPS server could not start");
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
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
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test HTTPS server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TestModelStore::~TestModelStore() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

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
