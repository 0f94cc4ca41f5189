/*
 * Finds a connection's descriptor by walking the process's open descriptors in /proc/self/fd,
 * which ties it to Linux, and comparing both ends of each socket with the wanted ones. The
 * descriptor is borrowed: nothing here duplicates or closes it, so after the server closes the
 * connection the same number may name another one.
 */
#include "server/http/peer_socket.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace tavrin::http {
namespace {

struct Endpoint {
  std::string ip;
  int port = -1;
};

std::optional<Endpoint> endpoint(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host), service,
                  sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return Endpoint{host, std::atoi(service)};
}

template <typename Query>
std::optional<Endpoint> socket_end(int fd, Query query) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return endpoint(address, length);
}

// Addresses are compared as text, so the caller's must be spelled as getnameinfo writes them. An
// end that could not be read matches nothing.
bool matches(const std::optional<Endpoint>& end, const std::string& ip, int port) {
  return end && end->port == port && end->ip == ip;
}

}  // namespace

std::optional<PeerSocket> PeerSocket::find(const std::string& local_ip, int local_port,
                                           const std::string& peer_ip, int peer_port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    // Both ends must agree: a connection the process makes to itself has two sockets here, with
    // the ends swapped.
    if (matches(socket_end(fd, getpeername), peer_ip, peer_port) &&
        matches(socket_end(fd, getsockname), local_ip, local_port)) {
      return PeerSocket(fd);
    }
  }
  return std::nullopt;
}

// The peek leaves waiting bytes for the real reader. Zero bytes is an orderly close; errors other
// than "nothing yet" or an interrupted call, such as ECONNRESET, count as closed.
bool PeerSocket::peer_closed() const {
  char byte = 0;
  const ssize_t got = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return false;
  if (got == 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace tavrin::http
