// The server's front: one thread that accepts connections and reads each request head, whole
// and within bounds (size, field count, total time), for many connections at once. Only a
// connection whose head is complete goes on to a connection thread, so clients that send
// their heads slowly, or never, hold no thread; an idle keep-alive connection comes back here
// between requests. A head that breaks a bound gets its refusal (414, 431, 400) from here.
//
//   ConnectionFront front(listening_fd, limits, [&](Connection c) { pool.enqueue(...); });
//   std::thread loop([&] { front.run(); });
//   ...  front.resume(std::move(connection));   // after an answer, from any thread
//   front.stop();
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"
#include "server/http/request_head.hpp"

namespace tavrin::http {

struct FrontLimits {
  HeadLimits head;
  // From a connection's first byte (or its acceptance) to the end of its head.
  std::chrono::milliseconds head_timeout{10'000};
  // How long a connection may wait idle for its next request.
  std::chrono::milliseconds keep_alive_timeout{2'000};
  // Connections waiting for their heads at once; beyond, new ones wait in the backlog.
  std::size_t max_waiting = 4096;
};

struct Connection {
  UniqueFd socket;
  std::string received;  // a complete head, then whatever came after it
  std::size_t requests = 0;
};

class ConnectionFront {
 public:
  using OnHead = std::function<void(Connection)>;

  // `listening` stays owned by the caller; it is made non-blocking.
  ConnectionFront(int listening, FrontLimits limits, OnHead on_head);
  ~ConnectionFront();
  ConnectionFront(const ConnectionFront&) = delete;
  ConnectionFront& operator=(const ConnectionFront&) = delete;

  // Accepts and reads heads until stop(); closes every connection still waiting.
  void run();
  // Ends run(). Callable from any thread, also before run().
  void stop();
  // Waits for the connection's next request (closes it after stop()).
  void resume(Connection connection);

 private:
  struct Waiting {
    Connection connection;
    std::string buffer;
    std::chrono::steady_clock::time_point deadline;
    bool idle = false;     // between requests, no byte of the next head yet
    bool closing = false;  // refused: reading what still comes, until the deadline
  };

  void accept_all();
  // False when the entry is finished (handed on or closed).
  bool on_readable(Waiting& entry);
  void refuse(Waiting& entry, int status, const std::string& detail);
  void take_resumed();
  void wake();

  int listening_;
  FrontLimits limits_;
  OnHead on_head_;
  UniqueFd wake_;
  std::list<Waiting> waiting_;
  std::chrono::steady_clock::time_point accept_paused_until_{};
  std::mutex mutex_;  // guards the two below
  std::vector<Connection> resumed_;
  bool stopped_ = false;
};

}  // namespace tavrin::http
