// Turns SIGINT and SIGTERM into a call of `on_stop` on a watcher thread of its own (a signal
// handler may do next to nothing itself). While the object lives it owns both signals; its
// destructor puts the earlier handlers back.
//
//   StopSignals signals([&server] { server.stop(); });
#pragma once

#include <functional>
#include <thread>

namespace tavrin::http {

class StopSignals {
 public:
  // Throws OSError when the handlers cannot be installed. One instance at a time.
  explicit StopSignals(std::function<void()> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread watcher_;
};

}  // namespace tavrin::http
