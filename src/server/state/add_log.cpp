#include "server/state/add_log.hpp"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "server/state/log_entry.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

// Standard output, one whole line at a time. A reader that went away must cost the line,
// not the process, so the broken-pipe signal is ignored from the first line on.
class Console {
 public:
  Console() { std::signal(SIGPIPE, SIG_IGN); }

  void write_line(const std::string& line) {
    const std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::clearerr(stdout);  // a failed write must not silence the lines after it
  }

 private:
  std::mutex mutex_;
};

Console& console() {
  static Console instance;
  return instance;
}

}  // namespace

std::string_view level_icon(std::string_view level) noexcept {
  if (level == "success") return "+";
  if (level == "error") return "x";
  if (level == "warning") return "!";
  return "i";
}

void add_log(std::string_view message, std::string_view level) noexcept {
  try {
    LogEntry entry = make_log_entry(message, level);
    std::string line = "[" + entry.timestamp + "] [" + std::string(level_icon(level)) + "] ";
    line.append(message).push_back('\n');
    const nlohmann::ordered_json event = entry;
    state().log_queue.append(std::move(entry));
    console().write_line(line);
    sse_subscribers().publish(event);
  } catch (...) {  // no memory for the entry: the line is lost, the caller goes on
  }
}

}  // namespace tavrin::server
