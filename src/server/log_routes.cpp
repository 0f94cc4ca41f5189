/*
 * Serves the log in two ways: a JSON list of the last entries, and a stream that sends entries as
 * they arrive. A stream first takes a slot in a shared counter, then subscribes to the log; the
 * stream object gives the slot back when its last owner lets go.
 */
#include "server/log_routes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/json_text.hpp"
#include "server/http/http_error.hpp"
#include "server/server_state.hpp"
#include "server/subscriber_list.hpp"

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

// One client's stream: its slot among the open streams and its queue in the subscriber
// list, both held until the stream ends.
class EventStream {
 public:
  EventStream() : subscription_(sse_subscribers()) {}
  // Releases the slot that take_stream_slot() took before construction; the constructor itself
  // counts nothing.
  ~EventStream() { stream_count().fetch_sub(1); }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // One turn of the stream; false ends it.
  bool next(http::ChunkSink& sink) {
    if (!connected_sent_) {
      connected_sent_ = true;
      return sink.write(kConnectedEvent);
    }
    auto event = subscription_.queue().pop(kIdleWake);
    // A quiet half second ends the wait, so a client that has gone is noticed even when nothing is
    // logged.
    if (!event) return sink.is_writable();
    // Drain what is queued now, entries that arrive meanwhile included.
    while (event) {
      if (!sink.write("data: " + to_json_text(*event) + "\n\n")) return false;
      event = subscription_.queue().pop(std::chrono::milliseconds(0));
    }
    return true;
  }

 private:
  Subscription subscription_;
  bool connected_sent_ = false;
};

// A slot among the open streams, or 503 when all are taken.
void take_stream_slot() {
  // Adding before testing keeps two simultaneous requests from both taking the last slot. The old
  // value is tested, so kMaxEventStreams streams fit; a refused request raises the count only
  // briefly.
  if (stream_count().fetch_add(1) >= kMaxEventStreams) {
    stream_count().fetch_sub(1);
    throw http::HttpError(503, "Too many open event streams (at most " +
                                   std::to_string(kMaxEventStreams) + ")");
  }
}

}  // namespace

http::Response logs(http::Request& request) {
  // Out-of-range limits are pulled in, not refused: 0 becomes 1 and 1000 becomes 500.
  const auto limit = static_cast<std::size_t>(
      std::clamp<std::int64_t>(request.params.at("limit").get<std::int64_t>(), 1, kMaxLogLimit));
  const std::vector<LogEntry> entries = state().log_queue.snapshot();
  // With 120 entries and a limit of 100, the first 20 are skipped; a shorter log is returned
  // whole.
  const std::size_t first = entries.size() > limit ? entries.size() - limit : 0;
  Json newest = Json::array();
  for (std::size_t i = first; i < entries.size(); ++i) newest.push_back(entries[i]);
  return http::Response::json(std::move(newest));
}

http::Response sse_events(http::Request&) {
  take_stream_slot();
  std::shared_ptr<EventStream> stream;
  try {
    stream = std::make_shared<EventStream>();
  } catch (...) {
    // When construction fails no destructor runs, so the slot must be given back here.
    stream_count().fetch_sub(1);
    throw;
  }
  http::Response response = http::Response::chunked(
      "text/event-stream", [stream](http::ChunkSink& sink) { return stream->next(sink); },
      stream);
  response.set_header("Cache-Control", "no-cache");
  // Tells a proxy such as nginx to pass events on at once instead of buffering them.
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
