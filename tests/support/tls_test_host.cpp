/*
 * Serves HTTPS on loopback with answers that a test sets per path. One catch-all GET route records
 * the path, looks up its handler and runs it, or answers 404 when there is none. A mutex guards
 * the handler table and the request list, which the server's threads share with the test.
 */
#include "support/tls_test_host.hpp"

#include <memory>

namespace tavrin::testing {

TlsTestHost::TlsTestHost(const std::filesystem::path& folder)
    : certs_(make_test_certificates()),
      ca_bundle_(folder / "test-ca.pem"),
      server_(certs_.server_cert.get(), certs_.server_key.get()) {
  certs_.write_ca_pem(ca_bundle_);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // The handler is copied under the lock and called after its release, so a slow one does not
    // block other requests or serve().
    Handler handler;
    {
      const std::lock_guard guard(mutex_);
      requests_.push_back(request.path);
      if (const auto found = handlers_.find(request.path); found != handlers_.end()) {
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

// Stopping joins the server thread while the members used by the route still exist.
TlsTestHost::~TlsTestHost() { server_.stop(); }

std::string TlsTestHost::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsTestHost::serve(const std::string& path, std::string body) {
  serve(path, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
}

void TlsTestHost::serve(const std::string& path, Handler handler) {
  const std::lock_guard guard(mutex_);
  // A second call for the same path replaces the earlier handler.
  handlers_[path] = std::move(handler);
}

std::vector<std::string> TlsTestHost::requests() const {
  const std::lock_guard guard(mutex_);
  return requests_;
}

TlsTestHost::Handler TlsTestHost::status(int status) {
  return [status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content("status " + std::to_string(status), "text/plain");
  };
}

TlsTestHost::Handler TlsTestHost::redirect(const std::string& location) {
  return [location](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(location, 302);
  };
}

// Announces the whole length but sends half, then returns false to abort: a body of 10 bytes
// declares 10 and delivers 5. The provider runs after the handler has returned, so it shares
// ownership of the body.
TlsTestHost::Handler TlsTestHost::cut(std::string body) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  return [shared](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(shared->size(), "application/octet-stream",
                                  [shared](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(shared->data(), shared->size() / 2);
                                    return false;
                                  });
  };
}

}  // namespace tavrin::testing
