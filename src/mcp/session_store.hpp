// The open MCP sessions: each has a random id (128 bits from OpenSSL, as 32 hex digits),
// the protocol version chosen at initialisation and the time of its last use. The store is
// bounded: at most `max_sessions` at once, and a session unused for `idle_timeout` is gone.
//
//   SessionStore sessions({.max_sessions = 1000, .idle_timeout = 30min});
//   std::optional<std::string> id = sessions.open("2025-11-25");   // none when full
//   std::optional<std::string> version = sessions.touch(*id);      // none when unknown
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrin::mcp {

struct SessionLimits {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  std::size_t max_sessions = 1000;
  std::chrono::steady_clock::duration idle_timeout = std::chrono::minutes(30);
  // How often the sweeper removes idle sessions (a lookup never finds one anyway).
  std::chrono::steady_clock::duration sweep_interval = std::chrono::minutes(1);
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

class SessionStore {
 public:
  explicit SessionStore(SessionLimits limits = {}) : limits_(std::move(limits)) {}

  // Opens a session in `version`; none when `max_sessions` live sessions are open. Throws
  // RuntimeError when no random id can be had. Thread-safe.
  [[nodiscard]] std::optional<std::string> open(const std::string& version);
  // The session's version, marking it used now; none for an unknown or idle-expired id.
  [[nodiscard]] std::optional<std::string> touch(const std::string& id);
  // Ends one session; false when there was none.
  bool close(const std::string& id);
  // Removes the sessions idle past the limit; returns how many.
  std::size_t sweep();
  // Ends every session.
  void clear();
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] const SessionLimits& limits() const { return limits_; }

 private:
  struct Session {
    std::string version;
    std::chrono::steady_clock::time_point last_used;
  };
  [[nodiscard]] bool expired(const Session& session, std::chrono::steady_clock::time_point now) const;
  std::size_t sweep_locked(std::chrono::steady_clock::time_point now);

  SessionLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> sessions_;
};

// 128 random bits from OpenSSL as 32 lower-case hex digits. Throws RuntimeError when the
// generator fails.
[[nodiscard]] std::string random_session_id();

}  // namespace tavrin::mcp
