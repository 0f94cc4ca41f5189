// One HTTP answer as the routes build it, independent of the HTTP library: a status, a
// media type, extra headers in order and either a body, a JSON value (written when the
// answer leaves, so the middlewares can still shape it) or a stream of chunks.
//
//   return Response::json({{"success", true}});
//   return Response::stream("text/event-stream", [queue](ChunkSink& sink) {
//     return sink.write(next_event(queue));  // false ends the stream
//   });
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/request.hpp"

namespace tavrin::http {

// Where a streamed answer writes its chunks.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Sends one chunk at once; false when the client has gone.
  virtual bool write(std::string_view chunk) = 0;
  // Whether the client can still be written to.
  [[nodiscard]] virtual bool is_writable() const = 0;
};

// Called again and again on the connection's thread until it returns false (the end of the
// stream) or a write fails; it may block a while between chunks.
using StreamProducer = std::function<bool(ChunkSink&)>;

// A cookie as the framework sets it: path "/", same-site "strict".
struct Cookie {
  std::string name;
  std::string value;
  long max_age_seconds = 0;
  bool http_only = true;
};

struct Response {
  int status = 200;
  std::string media_type;  // the Content-Type header
  NameValues headers;      // every other header, in order
  std::string body;
  std::optional<nlohmann::ordered_json> json_value;  // written as the body when sent
  StreamProducer stream;                             // set: the body is streamed
  std::shared_ptr<void> stream_resources;            // released when the stream ends

  // JSON answer; nulls are kept.
  [[nodiscard]] static Response json(nlohmann::ordered_json value, int status = 200);
  // {"detail": detail}
  [[nodiscard]] static Response detail(int status, nlohmann::ordered_json detail);
  [[nodiscard]] static Response html(std::string text, int status = 200);
  [[nodiscard]] static Response text(std::string text, int status = 200);
  [[nodiscard]] static Response bytes(std::string data, std::string media_type, int status = 200);
  // A streamed answer. `resources` lives until the stream has ended or the client has gone,
  // whichever comes first (its destructor is where a stream unregisters itself).
  [[nodiscard]] static Response chunked(std::string media_type, StreamProducer producer,
                                        std::shared_ptr<void> resources = nullptr);

  Response& set_header(std::string name, std::string value);
  Response& set_cookie(const Cookie& cookie);
  // The last value of a header (Content-Type included), any case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // Whether the media type is JSON ("application/json", parameters allowed).
  [[nodiscard]] bool is_json() const;
};

// Writes a JSON value that is not yet text as the body, in the compact form of HTTP
// answers. Throws ValueError for values that have no JSON text (NaN, bad UTF-8).
void write_json_body(Response& response);

// A copy of `value` without the object members whose value is null, at every depth.
[[nodiscard]] nlohmann::ordered_json without_nulls(const nlohmann::ordered_json& value);

}  // namespace tavrin::http
