// GET /api/logs and GET /api/events: the newest lines of the log ring, and the live-event
// stream (server-sent events) of every log line and watchlist alert made while a client
// stays connected.
//
//   add_log_routes(router);   // route table: /api/logs, then /api/events
#pragma once

#include <cstddef>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace tavrin::server {

// At most this many event streams are open at once; one more is answered 503. Fewer than
// the connection threads, so open streams never starve the other requests.
inline constexpr std::size_t kMaxEventStreams = 32;

// The newest `limit` entries of the log ring (kept within 1..500), oldest first.
[[nodiscard]] http::Response logs(http::Request& request);

// The event stream: "event: connected\ndata: {}\n\n", then "data: <entry>\n\n" for each
// entry queued for this client, in queue order. It wakes when an entry arrives, else every
// 0.5 s to notice a client that has gone or the server's stop; its queue leaves the
// subscriber list when it ends.
[[nodiscard]] http::Response sse_events(http::Request& request);

// The event streams open now.
[[nodiscard]] std::size_t open_event_streams() noexcept;

// Routes 36-37 of the table.
void add_log_routes(http::Router& router);

}  // namespace tavrin::server
