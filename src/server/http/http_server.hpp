// The one adapter between the application and the HTTP library (cpp-httplib). It serves an
// application handler on a pool of connection threads and hides the library's pitfalls:
// - the access gate runs before routing and before any body is read (also before
//   "100 Continue"); a refusal of a request whose body stays unread closes the connection;
// - requests without a body are answered at once, also a POST without Content-Length;
// - bodies are read raw (urlencoded ones too, whatever their size), up to a cap (413);
// - the library's own error answers never replace a body that a route wrote;
// - streamed answers go out chunk by chunk; event streams are never compressed;
// - only one server can listen on a port (no SO_REUSEPORT);
// - request heads are read by one front thread, bounded in size, field count and time, so
//   slow or endless heads hold no connection thread (see connection_front.hpp).
//
//   HttpServer server(app, gate);
//   int port = server.bind("127.0.0.1", 0);
//   std::thread serving([&] { server.listen(); });
//   ...
//   server.stop();
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/http/request_head.hpp"
#include "server/http/router.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tavrin::http {

struct ServerLimits {
  std::size_t max_body_bytes = std::size_t{64} << 20;
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  // How long a connection may wait idle for its next request (it holds no thread meanwhile).
  std::chrono::seconds keep_alive_timeout{2};
  std::size_t keep_alive_max_requests = 100;
  // Each request being answered and each open stream holds one; heads are read before.
  std::size_t connection_threads = 64;
  // A request head: its bounds in size and count (414, 431) and in total time (the
  // connection ends); read for every connection at once by one front thread.
  HeadLimits head;
  std::chrono::seconds head_timeout{10};
};

// The access gate, run on the HTTP library's request before routing: the caller's
// signed-in flag, or nullopt after it has written its refusal into the response.
using Gate = std::function<std::optional<bool>(const httplib::Request&, httplib::Response&)>;

class HttpServer {
 public:
  // `app` answers every admitted request; without a gate every caller counts as signed in.
  explicit HttpServer(Handler app, Gate gate = nullptr, ServerLimits limits = {});
  // Stops serving; a thread running listen() must have returned before the server goes.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on host:port (0: a free port); connections wait until listen().
  // Returns the port. Throws OSError when the address cannot be bound.
  int bind(const std::string& host, int port);

  // Serves until stop(); returns at once when stop() came first. Returns after every
  // connection has ended.
  void listen();

  // Ends listen(): no new connections; open ones end after their current answer (streams
  // at their next chunk). Callable from any thread at any time.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::http
