#include "server/routes/log_routes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/json_text.hpp"
#include "server/http/http_error.hpp"
#include "server/state/server_state.hpp"
#include "server/state/subscriber_list.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kMaxLogLimit = 500;
constexpr std::chrono::milliseconds kIdleWake{500};
constexpr const char* kConnectedEvent = "event: connected\ndata: {}\n\n";

std::atomic<std::size_t>& stream_count() {
  static std::atomic<std::size_t> count{0};
  return count;
}

// A place among the open streams, taken for the life of one stream; 503 when all are taken.
class StreamSlot {
 public:
  StreamSlot() {
    if (stream_count().fetch_add(1) >= kMaxEventStreams) {
      stream_count().fetch_sub(1);
      throw http::HttpError(503, "Too many open event streams (at most " +
                                     std::to_string(kMaxEventStreams) + ")");
    }
  }
  ~StreamSlot() { stream_count().fetch_sub(1); }
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
};

// One client's stream: its slot and its queue in the subscriber list (left before the slot
// is given back), both held until the stream ends.
class EventStream {
 public:
  EventStream() : subscription_(sse_subscribers()) {}

  // One turn of the stream; false ends it.
  bool next(http::ChunkSink& sink) {
    if (!connected_sent_) {
      connected_sent_ = true;
      return sink.write(kConnectedEvent);
    }
    auto event = subscription_.queue().pop(kIdleWake);
    if (!event) return sink.is_writable();
    // Drain what is queued, entries that arrive meanwhile included, up to one queue's worth
    // a turn so that a steady flood still lets the server's stop through.
    for (std::size_t sent = 1; event; ++sent) {
      if (!sink.write("data: " + to_json_text(*event) + "\n\n")) return false;
      if (sent == EventQueue::kCapacity) break;
      event = subscription_.queue().pop(std::chrono::milliseconds(0));
    }
    return true;
  }

 private:
  StreamSlot slot_;
  Subscription subscription_;
  bool connected_sent_ = false;
};

}  // namespace

http::Response logs(http::Request& request) {
  const auto limit = static_cast<std::size_t>(
      std::clamp<std::int64_t>(request.params.at("limit").get<std::int64_t>(), 1, kMaxLogLimit));
  const std::vector<LogEntry> entries = state().log_queue.snapshot();
  const std::size_t first = entries.size() > limit ? entries.size() - limit : 0;
  Json newest = Json::array();
  for (std::size_t i = first; i < entries.size(); ++i) newest.push_back(entries[i]);
  return http::Response::json(std::move(newest));
}

http::Response sse_events(http::Request&) {
  auto stream = std::make_shared<EventStream>();
  http::Response response = http::Response::chunked(
      "text/event-stream", [stream](http::ChunkSink& sink) { return stream->next(sink); },
      stream);
  response.set_header("Cache-Control", "no-cache");
  response.set_header("X-Accel-Buffering", "no");
  return response;
}

std::size_t open_event_streams() noexcept { return stream_count().load(); }

void add_log_routes(http::Router& router) {
  router.add(http::Route("GET", "/api/logs", "logs", logs)
                 .in_group("System")
                 .with_params({http::query_param("limit", http::ParamType::kInteger, 100)}));
  router.add(http::Route("GET", "/api/events", "sse_events", sse_events).in_group("System"));
}

}  // namespace tavrin::server
