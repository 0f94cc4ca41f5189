// The socket of one accepted connection, found by its two ends, so that a streamed answer
// can notice a client that has closed its side while nothing is being written (the HTTP
// library only notices on a failed write).
//
//   auto socket = PeerSocket::find("127.0.0.1", 8000, "127.0.0.1", 51234);
//   if (socket && socket->peer_closed()) end_the_stream();
#pragma once

#include <optional>
#include <string>

namespace tavrin::http {

class PeerSocket {
 public:
  // The process's connected socket whose local end is local_ip:local_port and whose peer is
  // peer_ip:peer_port (addresses in numeric form); nothing when none matches. Only valid
  // while the connection is being served.
  [[nodiscard]] static std::optional<PeerSocket> find(const std::string& local_ip, int local_port,
                                                      const std::string& peer_ip, int peer_port);

  // Whether the peer has closed or reset the connection; data waiting to be read does not
  // count. Never blocks.
  [[nodiscard]] bool peer_closed() const;

 private:
  explicit PeerSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tavrin::http
