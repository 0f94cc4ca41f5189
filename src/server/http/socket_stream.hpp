// The HTTP library's stream over one accepted connection whose request head the server's
// front has already read: the bytes received so far are served first, then the socket,
// each read and write bounded by its timeout. What was received past the request the
// library read stays for the connection's next request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace tavrin::http {

class SocketStream final : public httplib::Stream {
 public:
  SocketStream(int fd, std::string received, std::chrono::milliseconds read_timeout,
               std::chrono::milliseconds write_timeout);

  [[nodiscard]] bool is_readable() const override;
  [[nodiscard]] bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  [[nodiscard]] socket_t socket() const override { return fd_; }

  // The bytes received and not read yet (the start of a pipelined request).
  [[nodiscard]] std::string take_unread();

 private:
  int fd_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
};

}  // namespace tavrin::http
