/*
 * Keeps the sessions in one map under one mutex, with idle time measured on the clock supplied in
 * the limits. Expired entries leave in three ways: when touched, in a sweep, or when open() finds
 * the store full. Until then they still count in size().
 */
#include "mcp/session_store.hpp"

#include <openssl/rand.h>

#include <array>

#include "core/errors.hpp"

namespace tavrin::mcp {

std::string random_session_id() {
  std::array<unsigned char, 16> bits{};
  if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1) {
    throw RuntimeError("No random session id could be made");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bits.size() * 2);
  for (const unsigned char byte : bits) {
    // The high four bits come first: byte 0xAF gives "af", so 16 bytes give 32 digits.
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0f];
  }
  return id;
}

bool SessionStore::expired(const Session& session, std::chrono::steady_clock::time_point now) const {
  // A session idle for exactly the timeout is already expired. If another thread has just stored a
  // later last_used, the difference is negative and the session counts as fresh.
  return now - session.last_used >= limits_.idle_timeout;
}

std::size_t SessionStore::sweep_locked(std::chrono::steady_clock::time_point now) {
  // The caller must hold mutex_, which is not recursive and so cannot be taken again here.
  return std::erase_if(sessions_, [&](const auto& entry) { return expired(entry.second, now); });
}

std::optional<std::string> SessionStore::open(const std::string& version) {
  std::string id = random_session_id();
  const auto now = limits_.now();
  const std::lock_guard lock(mutex_);
  // Idle sessions are cleared only when their places are needed; the limit is then tested again.
  if (sessions_.size() >= limits_.max_sessions) sweep_locked(now);
  if (sessions_.size() >= limits_.max_sessions) return std::nullopt;
  sessions_.emplace(id, Session{version, now});
  return id;
}

std::optional<std::string> SessionStore::touch(const std::string& id) {
  const auto now = limits_.now();
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  if (expired(found->second, now)) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.last_used = now;
  return found->second.version;
}

bool SessionStore::close(const std::string& id) {
  const std::lock_guard lock(mutex_);
  return sessions_.erase(id) > 0;
}

std::size_t SessionStore::sweep() {
  const auto now = limits_.now();
  const std::lock_guard lock(mutex_);
  return sweep_locked(now);
}

void SessionStore::clear() {
  const std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::size_t SessionStore::size() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace tavrin::mcp
