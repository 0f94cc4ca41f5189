// Test stand-in for a web server that hosts images, on a loopback address and a free port,
// counting every request by path. Tests reach it under a made-up host name through the
// address rules they give the fetch (http::AddressRules), never through a real resolver.
//
//   FakeImageHost host(read_file(scene));
//   http::fetch_image(http::reject_internal_url(host.url("images.test", "/image.jpg"), rules), rules);
//   EXPECT_EQ(host.requests("/image.jpg"), 1);
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin::testing {

// Paths served:
//   /image.jpg   the image given to the constructor (image/jpeg)
//   /page.html   an HTML page, no picture
//   /redirect    302 to /image.jpg
//   /large       30,000,000 bytes
//   /slow        the image, after 3 seconds
// Every other path answers 404 (and is counted too).
class FakeImageHost {
 public:
  // Listens on `address` (a loopback address) and `port` (0: a free one).
  explicit FakeImageHost(std::string image, const std::string& address = "127.0.0.1",
                         int port = 0);
  ~FakeImageHost();
  FakeImageHost(const FakeImageHost&) = delete;
  FakeImageHost& operator=(const FakeImageHost&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://<host_name>:<port><path>"
  [[nodiscard]] std::string url(const std::string& host_name, const std::string& path) const;
  // Requests that have arrived for `path` (the request target as sent), and for any path but
  // the health probe: tests that list the machine's servers send it to every listening port,
  // this host's too, at any time.
  [[nodiscard]] int requests(const std::string& path) const;
  [[nodiscard]] int total_requests() const;
  static constexpr const char* kServerProbePath = "/api/health";

 private:
  std::string image_;
  mutable std::mutex mutex_;
  std::map<std::string, int> requests_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavrin::testing
