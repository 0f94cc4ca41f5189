/*
 * Gives tests two kinds of loopback port, both taken from a socket the kernel bound: one is
 * released at once, the other stays in a listening state that nobody accepts from.
 */
#include "support/loopback.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin::testing {
namespace {

// A TCP socket bound to 127.0.0.1 on a free port; returns the descriptor and the port.
std::pair<int, int> bound_loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  // Port 0 lets the kernel choose, so getsockname must follow bind to learn the number.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  return {fd, ntohs(address.sin_port)};
}

}  // namespace

int closed_loopback_port() {
  const auto [fd, port] = bound_loopback_socket();
  ::close(fd);
  return port;
}

SilentListener::SilentListener() {
  std::tie(fd_, port_) = bound_loopback_socket();
  // A destructor does not run when its constructor throws, so the descriptor is closed here.
  if (::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("loopback listen failed");
  }
}

SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace tavrin::testing
