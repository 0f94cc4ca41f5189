/*
 * Serves reads from a buffer that starts with the bytes already received and is refilled from the
 * socket only when used up. An offset marks how far the buffer has been read, and whatever lies
 * past it can be taken out for the next request. Socket reads and writes first wait with poll,
 * which is what bounds them in time.
 */
#include "server/http/socket_stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavrin::http {
namespace {

constexpr std::size_t kReceiveChunk = 16 * 1024;

// Hang-up and error count as ready too, so the recv or send that follows reports the condition
// instead of the wait timing out.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

void numeric_address(const sockaddr_storage& address, socklen_t size, std::string& ip, int& port) {
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof(host), service,
                    sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

}  // namespace

SocketStream::SocketStream(int fd, std::string received, std::chrono::milliseconds read_timeout,
                           std::chrono::milliseconds write_timeout)
    : fd_(fd),
      buffer_(std::move(received)),
      read_timeout_(read_timeout),
      write_timeout_(write_timeout) {}

bool SocketStream::is_readable() const {
  // Buffered bytes answer at once; otherwise this blocks for up to the read timeout.
  return offset_ < buffer_.size() || wait_for(fd_, POLLIN, read_timeout_);
}

bool SocketStream::is_writable() const { return wait_for(fd_, POLLOUT, write_timeout_); }

// Returns -1 on timeout or error and 0 once the peer has closed. One call never joins buffered and
// new bytes: with 60 left, a request for 80 returns 60.
ssize_t SocketStream::read(char* ptr, size_t size) {
  if (offset_ >= buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
    if (!wait_for(fd_, POLLIN, read_timeout_)) return -1;
    buffer_.resize(kReceiveChunk);
    ssize_t got = 0;
    do {
      got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    // Trims the chunk to what arrived, as the unused rest would otherwise be read as data; after a
    // failure the buffer is empty.
    buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got <= 0) return got;
  }
  const std::size_t n = std::min(size, buffer_.size() - offset_);
  std::memcpy(ptr, buffer_.data() + offset_, n);
  offset_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE. A send may take fewer
    // than `size` bytes, so the caller must go by the returned count.
    sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    numeric_address(address, size, ip, port);
  }
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    numeric_address(address, size, ip, port);
  }
}

std::string SocketStream::take_unread() {
  std::string rest = buffer_.substr(std::min(offset_, buffer_.size()));
  buffer_.clear();
  offset_ = 0;
  return rest;
}

}  // namespace tavrin::http
