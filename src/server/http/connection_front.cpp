/*
 * Runs a single poll loop that owns all connections still waiting for a request head. Each entry
 * collects bytes until check_request_head calls the head complete, then leaves through on_head_; a
 * refused one stays a little longer only to be drained. Other threads never touch the waiting
 * list: resume and stop change the fields under the mutex and write to an eventfd, which wakes the
 * loop to look at them. Deadlines are checked on each turn, and the nearest one limits the sleep.
 */
#include "server/http/connection_front.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/json_text.hpp"

namespace tavrin::http {
namespace {

using Clock = std::chrono::steady_clock;

// The most that one turn reads from a connection, so a client that sends a lot cannot hold up the
// others.
constexpr std::size_t kReceiveChunk = 16 * 1024;
// How long a refused connection is read and dropped, so that the client sees the refusal
// rather than a reset.
constexpr std::chrono::milliseconds kLinger{2'000};

const char* reason_phrase(int status) {
  switch (status) {
    case 408:
      return "Request Timeout";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Bad Request";
  }
}

std::string refusal_text(int status, const std::string& detail) {
  const std::string body = to_json_text({{"detail", detail}}, kIndentedJsonStyle);
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n" + body;
}

}  // namespace

// Both descriptors are non-blocking, as the loop must sleep only in poll: accept_all goes on until
// nothing is left to accept.
ConnectionFront::ConnectionFront(int listening, FrontLimits limits, OnHead on_head)
    : listening_(listening),
      limits_(limits),
      on_head_(std::move(on_head)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  ::fcntl(listening_, F_SETFL, ::fcntl(listening_, F_GETFL) | O_NONBLOCK);
}

ConnectionFront::~ConnectionFront() = default;

// The eventfd adds up what is written, so several wakes merge into one and a wake before run() is
// kept until the first poll.
void ConnectionFront::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
}

void ConnectionFront::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Only after the flag is set; the other way round the loop could wake, still read false and go
  // back to sleep.
  wake();
}

void ConnectionFront::resume(Connection connection) {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;  // closed as it goes
    resumed_.push_back(std::move(connection));
  }
  wake();
}

void ConnectionFront::take_resumed() {
  std::vector<Connection> taken;
  {
    const std::lock_guard lock(mutex_);
    // Swapped out so that the lock is free below, where on_readable may call on_head_. A handler
    // that called resume from there would otherwise block on the mutex.
    taken.swap(resumed_);
  }
  for (auto& connection : taken) {
    Waiting entry;
    entry.buffer = std::move(connection.received);
    entry.connection = std::move(connection);
    // Bytes left over from the last read already belong to the next head, so that connection gets
    // the head timeout (10 s by default) instead of the keep-alive one (2 s).
    entry.idle = entry.buffer.empty();
    entry.deadline =
        Clock::now() + (entry.idle ? limits_.keep_alive_timeout : limits_.head_timeout);
    waiting_.push_back(std::move(entry));
    // A pipelined request may already be whole.
    if (!entry.idle && !on_readable(waiting_.back())) waiting_.pop_back();
  }
}

void ConnectionFront::accept_all() {
  while (waiting_.size() < limits_.max_waiting) {
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the connection stays in the backlog, and accepting pauses
      // briefly rather than spinning on a socket that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
      }
      return;  // none left (or a connection that went before it was taken)
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    Waiting entry;
    entry.connection.socket.reset(fd);
    // `idle` stays false for a new connection: its time for the head runs from acceptance, even if
    // no byte comes.
    entry.deadline = Clock::now() + limits_.head_timeout;
    waiting_.push_back(std::move(entry));
  }
}

void ConnectionFront::refuse(Waiting& entry, int status, const std::string& detail) {
  const std::string answer = refusal_text(status, detail);
  const int fd = entry.connection.socket.get();
  // The socket's send buffer takes a refusal this small at once.
  [[maybe_unused]] const auto sent =
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  // The entry stays in the list with only the sending side shut. Later bytes are read and dropped
  // until the client closes or the deadline passes.
  entry.closing = true;
  entry.buffer.clear();
  entry.buffer.shrink_to_fit();
  entry.deadline = Clock::now() + kLinger;
}

bool ConnectionFront::on_readable(Waiting& entry) {
  const int fd = entry.connection.socket.get();
  char chunk[kReceiveChunk];
  const ssize_t got = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // Nothing new to read, but take_resumed may have brought a buffer with a whole head in it, so
    // that case goes on to the check.
    if (entry.buffer.empty() || entry.closing) return true;
  } else if (got <= 0) {
    return false;  // the client has gone
  } else if (entry.closing) {
    return true;  // dropped
  } else {
    if (entry.idle) {
      entry.idle = false;
      // Set once, at the first byte of a head. Later bytes do not extend it, so sending one byte
      // at a time gains no time.
      entry.deadline = Clock::now() + limits_.head_timeout;
    }
    entry.buffer.append(chunk, static_cast<std::size_t>(got));
  }
  HeadCheck check = check_request_head(entry.buffer, limits_.head);
  switch (check.state) {
    case HeadCheck::State::kIncomplete:
      return true;
    case HeadCheck::State::kRefused:
      refuse(entry, check.status, check.detail);
      return true;
    case HeadCheck::State::kComplete:
      break;
  }
  // The checked head replaces its raw bytes, and what followed is kept: with 500 bytes buffered
  // and 180 consumed, the remaining 320 go along as body or next request.
  entry.connection.received = std::move(check.head);
  entry.connection.received.append(entry.buffer, check.consumed);
  on_head_(std::move(entry.connection));
  return false;
}

void ConnectionFront::run() {
  std::vector<pollfd> polled;
  std::vector<std::list<Waiting>::iterator> entries;
  while (true) {
    {
      const std::lock_guard lock(mutex_);
      if (stopped_) break;
    }
    take_resumed();
    const auto now = Clock::now();
    auto next_deadline = now + std::chrono::seconds(1);
    polled.clear();
    entries.clear();
    polled.push_back({wake_.get(), POLLIN, 0});
    const bool accepting = waiting_.size() < limits_.max_waiting && now >= accept_paused_until_;
    if (accept_paused_until_ > now) next_deadline = std::min(next_deadline, accept_paused_until_);
    // poll skips a negative descriptor, so slot 1 exists even while accepting is off and entry i -
    // 2 always matches slot i.
    polled.push_back({accepting ? listening_ : -1, POLLIN, 0});
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->deadline <= now) {
        // A head that took too long: the connection ends without an answer, as the
        // client is not reading in step anyway.
        it = waiting_.erase(it);
        continue;
      }
      next_deadline = std::min(next_deadline, it->deadline);
      polled.push_back({it->connection.socket.get(), POLLIN, 0});
      entries.push_back(it);
      ++it;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - now);
    // The conversion cuts off fractions, so one millisecond is added: with 0.4 ms left poll waits
    // 1 ms instead of returning at once again and again.
    const int ready =
        ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait.count(), 0)) + 1);
    if (ready <= 0) continue;
    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof(count));
    }
    for (std::size_t i = 2; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      // Erasing from a list leaves the other iterators valid, so `entries` can be used to the end
      // of the loop.
      if (!on_readable(*entries[i - 2])) waiting_.erase(entries[i - 2]);
    }
    if (accepting && polled[1].revents != 0) accept_all();
  }
  waiting_.clear();
  const std::lock_guard lock(mutex_);
  resumed_.clear();
}

}  // namespace tavrin::http
