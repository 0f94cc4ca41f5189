#include "server/http/http_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/unique_fd.hpp"
#include "server/http/connection_front.hpp"
#include "server/http/peer_socket.hpp"
#include "server/http/socket_stream.hpp"

namespace tavrin::http {
namespace {

// What a request says about its body.
struct BodyInfo {
  enum class Kind { kNone, kSized, kChunked, kInvalid } kind = Kind::kNone;
  std::uint64_t length = 0;
};

BodyInfo body_info(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) {
    if (strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0) {
      return {BodyInfo::Kind::kInvalid};
    }
    return {BodyInfo::Kind::kChunked};
  }
  if (!request.has_header("Content-Length")) return {};
  const std::string text = request.get_header_value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return {BodyInfo::Kind::kInvalid};
  }
  return {length == 0 ? BodyInfo::Kind::kNone : BodyInfo::Kind::kSized, length};
}

// The methods whose bodies the library reads through a content reader.
bool library_reads_body(const httplib::Request& request, const BodyInfo& body) {
  const std::string& m = request.method;
  if (m == "DELETE") return body.kind == BodyInfo::Kind::kSized;  // the library skips the rest
  return m == "POST" || m == "PUT" || m == "PATCH";
}

// The library's pseudo-headers, which no client sent.
bool pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

Request to_request(const httplib::Request& from, bool signed_in) {
  Request request;
  request.method = from.method;
  request.path = from.path;
  if (const auto mark = from.target.find('?'); mark != std::string::npos) {
    request.query_string = from.target.substr(mark + 1);
  }
  request.query = parse_urlencoded(request.query_string);
  for (const auto& [name, value] : from.headers) {
    if (!pseudo_header(name)) request.headers.emplace_back(name, value);
  }
  if (!from.remote_addr.empty()) request.client_host = from.remote_addr;
  request.signed_in = signed_in;
  return request;
}

// Sends the answer, then ends the connection: whatever the client still sends is never read
// as a request. With `length_header` the Content-Length is written here (the library's
// answer paths outside routing do not).
void close_after(httplib::Response& response, bool length_header) {
  response.headers.erase("Connection");
  response.set_header("Connection", "close");
  if (response.content_provider_) {
    // Already written by a provider that ends the connection (the access guard's refusals).
    if (length_header && response.content_length_ > 0 && !response.has_header("Content-Length")) {
      response.set_header("Content-Length", std::to_string(response.content_length_));
    }
    return;
  }
  auto body = std::make_shared<std::string>(std::move(response.body));
  response.body.clear();
  std::string type = response.get_header_value("Content-Type");
  if (type.empty()) type = "text/plain";
  response.headers.erase("Content-Type");
  if (body->empty()) {
    response.set_header("Content-Length", "0");
    response.set_content_provider(type, [](std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (length_header) response.set_header("Content-Length", std::to_string(body->size()));
  response.set_content_provider(
      body->size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, length);
        return false;  // the connection ends once the answer is out
      });
}

// A streamed answer's writes, on the library's sink. The library's own writability test
// does not see a client that closed its side, so the connection's socket is asked as well.
class LibrarySink final : public ChunkSink {
 public:
  LibrarySink(httplib::DataSink& sink, const std::optional<PeerSocket>& peer)
      : sink_(sink), peer_(peer) {}
  bool write(std::string_view chunk) override {
    if (ok_ && !chunk.empty()) ok_ = sink_.write(chunk.data(), chunk.size());
    return ok_;
  }
  [[nodiscard]] bool is_writable() const override {
    return ok_ && sink_.is_writable() && !(peer_ && peer_->peer_closed());
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  httplib::DataSink& sink_;
  const std::optional<PeerSocket>& peer_;
  bool ok_ = true;
};

// The library compresses every streamed type but exactly "text/event-stream"; compression
// would hold events back, so event streams go out under exactly that type.
std::string stream_type(const std::string& media_type) {
  return media_type.rfind("text/event-stream", 0) == 0 ? "text/event-stream" : media_type;
}

// The socket of the connection that `request` came on, when it can be found.
std::optional<PeerSocket> connection_socket(const httplib::Request* request) {
  if (request == nullptr) return std::nullopt;
  return PeerSocket::find(request->local_addr, request->local_port, request->remote_addr,
                          request->remote_port);
}

void set_stream(httplib::Response& to, Response& from, const httplib::Request* request) {
  auto producer = std::make_shared<StreamProducer>(std::move(from.stream));
  std::shared_ptr<void> resources = std::move(from.stream_resources);
  to.set_chunked_content_provider(
      stream_type(from.media_type),
      [producer, resources, peer = connection_socket(request)](std::size_t,
                                                                httplib::DataSink& sink) {
        LibrarySink chunks(sink, peer);
        bool more = false;
        try {
          more = (*producer)(chunks);
        } catch (const std::exception& error) {
          std::cerr << "Stream ended by an error: " + describe_error(error) + "\n" << std::flush;
          return false;
        }
        if (!chunks.ok()) return false;
        if (!more) sink.done();
        return true;
      });
}

// `request`, when given, lets a streamed answer notice a client that has gone.
void write_answer(httplib::Response& to, Response from, bool close_connection,
                  const httplib::Request* request = nullptr) {
  try {
    write_json_body(from);
  } catch (const std::exception& error) {
    std::cerr << "Answer not writable as JSON: " + describe_error(error) + "\n" << std::flush;
    from = Response::detail(500, "Internal Server Error");
    write_json_body(from);
  }
  to.status = from.status;
  for (const auto& [name, value] : from.headers) to.set_header(name, value);
  if (from.stream) {
    to.headers.erase("Content-Type");
    set_stream(to, from, request);
    return;
  }
  to.body = std::move(from.body);
  // No page of this server is meant to be shown inside another site's frame.
  if (from.media_type.rfind("text/html", 0) == 0 && !to.has_header("X-Frame-Options")) {
    to.set_header("X-Frame-Options", "DENY");
  }
  if (!from.media_type.empty()) {
    to.headers.erase("Content-Type");
    to.set_header("Content-Type", from.media_type);
  }
  if (close_connection) close_after(to, false);
}

void write_refusal(httplib::Response& to, int status, const std::string& detail, bool routed) {
  Response answer = Response::detail(status, detail);
  write_answer(to, std::move(answer), false);
  close_after(to, !routed);
}

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    default:
      return status >= 500 ? "Internal Server Error" : "Bad Request";
  }
}

// The library's request processing, driven by this server's own front and connection
// threads instead of the library's accept loop (which reads heads on its pool threads,
// unbounded in count and time).
class LibraryServer final : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // The library ends streamed answers once this is no longer a socket.
  void set_listening(socket_t socket) { svr_sock_ = socket; }
  [[nodiscard]] socket_t listening() const { return svr_sock_; }
};

}  // namespace

struct HttpServer::Impl {
  Handler app;
  Gate gate;
  ServerLimits limits;
  LibraryServer server;
  UniqueFd listening_socket;
  std::unique_ptr<ConnectionFront> front;
  std::unique_ptr<httplib::ThreadPool> pool;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> pool_finished{false};

  Impl(Handler app_in, Gate gate_in, ServerLimits limits_in)
      : app(std::move(app_in)), gate(std::move(gate_in)), limits(limits_in) {
    server.set_read_timeout(limits.read_timeout);
    server.set_write_timeout(limits.write_timeout);
    server.set_keep_alive_timeout(limits.keep_alive_timeout.count());
    server.set_keep_alive_max_count(limits.keep_alive_max_requests);
    server.set_payload_max_length(limits.max_body_bytes);
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    server.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
          return expect_continue(req, res);
        });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return before_routing(req, res) ? httplib::Server::HandlerResponse::Handled
                                      : httplib::Server::HandlerResponse::Unhandled;
    });
    const auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
      read_and_answer(req, res, reader);
    };
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Patch(".*", with_body);
    server.Delete(".*", with_body);
    // The library's own refusals (bad request line, over-long URI, bad range) carry no body;
    // give them the JSON form. A body that a route wrote is never replaced.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty() || res.content_length_ > 0 || res.content_provider_) {
            return httplib::Server::HandlerResponse::Unhandled;
          }
          // Indented like every JSON answer: these never pass the middlewares.
          res.set_content(to_json_text({{"detail", reason_phrase(res.status)}}, kIndentedJsonStyle),
                          "application/json");
          return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          write_answer(res, Response::detail(500, "Internal Server Error"), true);
        });
  }

  // Waits for every connection thread to end its answer, then closes the socket. Once.
  void finish() {
    if (pool && !pool_finished.exchange(true)) pool->shutdown();
    listening_socket.reset();
  }

  // One request of a connection whose head the front has read; the connection goes back to
  // the front for its next request unless it ends here.
  void serve(Connection connection) {
    const int fd = connection.socket.get();
    SocketStream stream(fd, std::move(connection.received), limits.read_timeout,
                        limits.write_timeout);
    const bool last = ++connection.requests >= limits.keep_alive_max_requests || stop_requested;
    bool closed = false;
    bool answered = false;
    try {
      answered = server.process_request(stream, last, closed, nullptr);
    } catch (const std::exception& error) {
      std::cerr << "Connection failed: " + describe_error(error) + "\n" << std::flush;
    }
    if (!answered || closed || last || stop_requested) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    connection.received = stream.take_unread();
    front->resume(std::move(connection));
  }

  // The gate's verdict: the signed-in flag, or nullopt after a refusal was written.
  std::optional<bool> admit(const httplib::Request& req, httplib::Response& res) const {
    if (!gate) return true;
    return gate(req, res);
  }

  // Before "100 Continue" is sent: a refused request never sends its body.
  int expect_continue(const httplib::Request& req, httplib::Response& res) const {
    if (!admit(req, res)) {
      close_after(res, true);
      return res.status;
    }
    const BodyInfo body = body_info(req);
    if (body.kind == BodyInfo::Kind::kSized && body.length > limits.max_body_bytes) {
      write_refusal(res, 413, "Request body too large", false);
      return 413;
    }
    return 100;
  }

  // Bodies up to this size are read to their end even when they are refused, so that the
  // connection stays in step; closing on unread data would reset it before the client has
  // read the answer.
  [[nodiscard]] std::uint64_t drain_limit() const {
    return std::uint64_t{2} * limits.max_body_bytes;
  }

  // Whether the library can read this body through a content reader without going past the
  // drain limit.
  [[nodiscard]] bool drainable(const httplib::Request& req, const BodyInfo& body) const {
    return library_reads_body(req, body) &&
           (body.kind == BodyInfo::Kind::kChunked || body.length <= drain_limit());
  }

  // Runs before the library reads any body. True when the request has been answered;
  // false hands it to read_and_answer() with the body still to read.
  bool before_routing(const httplib::Request& req, httplib::Response& res) const {
    refused_here = false;
    try {
      const auto signed_in = admit(req, res);
      const BodyInfo body = body_info(req);
      if (!signed_in.has_value()) {
        if (body.kind == BodyInfo::Kind::kNone) return true;
        if (drainable(req, body)) {
          refused_here = true;  // read_and_answer drains the body, then sends the refusal
          return false;
        }
        close_after(res, false);
        return true;
      }
      if (body.kind == BodyInfo::Kind::kInvalid) {
        write_refusal(res, 400, "Invalid Content-Length or Transfer-Encoding", true);
        return true;
      }
      if (body.kind != BodyInfo::Kind::kNone && drainable(req, body)) return false;
      if (body.kind == BodyInfo::Kind::kSized && body.length > limits.max_body_bytes) {
        write_refusal(res, 413, "Request body too large", true);
        return true;
      }
      Request request = to_request(req, *signed_in);
      write_answer(res, app(request), body.kind != BodyInfo::Kind::kNone, &req);
    } catch (const std::exception& error) {
      std::cerr << "Request failed: " + describe_error(error) + "\n" << std::flush;
      write_answer(res, Response::detail(500, "Internal Server Error"), true);
    }
    return true;
  }

  // Reads the body through the library's content reader (raw, or the parts of a multipart
  // form), then answers. A refused or oversized body is read and dropped up to the drain
  // limit; a body that could not be read to its end closes the connection.
  void read_and_answer(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) const {
    try {
      const bool refused = refused_here;
      httplib::Response scratch;
      Request request = to_request(req, !refused && admit(req, scratch).value_or(false));
      std::uint64_t total = 0;
      bool over_cap = false;
      // Keeps the bytes while the body is within the cap and wanted, drops them after.
      const auto take = [&](std::size_t n) {
        total += n;
        over_cap = over_cap || total > limits.max_body_bytes;
        return total <= drain_limit();
      };
      const bool keep = !refused;
      bool read = false;
      bool nul_in_name = false;
      if (req.is_multipart_form_data()) {
        read = reader(
            [&](const httplib::MultipartFormData& part) {
              // A NUL would cut the name short where it is used as text or a path.
              nul_in_name = nul_in_name || part.name.find('\0') != std::string::npos ||
                            part.filename.find('\0') != std::string::npos;
              if (keep && !over_cap)
                request.parts.push_back({part.name, part.filename, part.content_type, {}});
              return true;
            },
            [&](const char* data, std::size_t n) {
              if (!take(n)) return false;
              if (keep && !over_cap && !request.parts.empty())
                request.parts.back().content.append(data, n);
              return true;
            });
      } else {
        read = reader([&](const char* data, std::size_t n) {
          if (!take(n)) return false;
          if (keep && !over_cap) request.body.append(data, n);
          return true;
        });
      }
      if (refused) {
        if (!read) close_after(res, false);
        return;  // the gate's refusal is already in `res`
      }
      if ((over_cap || res.status == 413) && read) {
        write_answer(res, Response::detail(413, "Request body too large"), false);
      } else if (over_cap || res.status == 413) {
        write_refusal(res, 413, "Request body too large", true);
      } else if (read && nul_in_name) {
        write_answer(res, Response::detail(400, "NUL byte in a form field or file name"), false);
      } else if (!read) {
        write_refusal(res, res.status == 415 ? 415 : 400,
                      res.status == 415 ? "Unsupported Content-Encoding"
                                        : "There was an error parsing the body",
                      true);
      } else {
        write_answer(res, app(request), false, &req);
      }
    } catch (const std::exception& error) {
      std::cerr << "Request failed: " + describe_error(error) + "\n" << std::flush;
      write_answer(res, Response::detail(500, "Internal Server Error"), true);
    }
  }

  // Set by before_routing for read_and_answer, which the library calls next on the same
  // thread for the same request.
  static thread_local bool refused_here;
};

thread_local bool HttpServer::Impl::refused_here = false;

HttpServer::HttpServer(Handler app, Gate gate, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(gate), limits)) {}

HttpServer::~HttpServer() {
  stop();
  impl_->finish();
}

int HttpServer::bind(const std::string& host, int port) {
  errno = 0;
  const int bound = port == 0 ? impl_->server.bind_to_any_port(host)
                              : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    const int error = errno;
    throw OSError(
        "error while attempting to bind on address (" + host + ", " + std::to_string(port) +
        "): " + (error != 0 ? std::string(std::strerror(error)) : "address not available"));
  }
  const int socket = impl_->server.listening();
  impl_->listening_socket.reset(socket);
  // The library listens with a backlog of 5; a burst of connections needs the system's.
  ::listen(socket, SOMAXCONN);
  const ServerLimits& limits = impl_->limits;
  FrontLimits front_limits;
  front_limits.head = limits.head;
  front_limits.head_timeout = limits.head_timeout;
  front_limits.keep_alive_timeout = limits.keep_alive_timeout;
  impl_->pool = std::make_unique<httplib::ThreadPool>(limits.connection_threads);
  impl_->front = std::make_unique<ConnectionFront>(socket, front_limits, [this](Connection c) {
    auto connection = std::make_shared<Connection>(std::move(c));
    impl_->pool->enqueue([this, connection] { impl_->serve(std::move(*connection)); });
  });
  return bound;
}

void HttpServer::listen() {
  if (!impl_->front) return;
  impl_->front->run();
  impl_->finish();
}

void HttpServer::stop() {
  if (impl_->stop_requested.exchange(true)) return;
  impl_->server.set_listening(INVALID_SOCKET);  // streamed answers end at their next chunk
  if (!impl_->front) return;
  impl_->front->stop();
}

}  // namespace tavrin::http
