/*
 * Runs an HTTP server on its own thread that answers a few fixed paths and tallies what clients
 * ask for. The constructor registers the handlers, binds the port and only then starts listening,
 * since the port number must be known before a URL can be built. Handlers on server threads and
 * the counting methods called by a test share one map, guarded by a mutex. The destructor stops
 * the server and then joins the thread.
 */
#include "support/fake_image_host.hpp"

#include <chrono>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace tavrin::testing {

FakeImageHost::FakeImageHost(std::string image, const std::string& address, int port)
    : image_(std::move(image)) {
  // Runs before a route is chosen, and Unhandled lets normal routing go on. The key is the raw
  // target with its query, so "/image.jpg?a=1" is counted apart from "/image.jpg".
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    const std::lock_guard lock(mutex_);
    ++requests_[request.target];
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Get("/image.jpg", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(image_, "image/jpeg");
  });
  server_.Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>Not a picture</title>", "text/html");
  });
  server_.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/image.jpg", 302);
  });
  server_.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    response.set_content(image_, "image/jpeg");
  });
  server_.Get("/large", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(30'000'000, 'x'), "application/octet-stream");
  });
  if (port == 0) {
    port_ = server_.bind_to_any_port(address);
  } else if (server_.bind_to_port(address, port)) {
    port_ = port;
  }
  // A failed bind leaves port_ at 0 or below on either branch. Throwing before the thread exists
  // matters, because destroying a joinable std::thread ends the program.
  if (port_ <= 0) throw std::runtime_error("fake image host could not bind " + address);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FakeImageHost::~FakeImageHost() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeImageHost::url(const std::string& host_name, const std::string& path) const {
  return "http://" + host_name + ":" + std::to_string(port_) + path;
}

int FakeImageHost::requests(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

int FakeImageHost::total_requests() const {
  const std::lock_guard lock(mutex_);
  return std::accumulate(requests_.begin(), requests_.end(), 0, [](int sum, const auto& entry) {
    return entry.first == kServerProbePath ? sum : sum + entry.second;
  });
}

}  // namespace tavrin::testing
