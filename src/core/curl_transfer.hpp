// The libcurl engine under the HTTP client: sets one easy handle up from a ClientRequest, runs it
// and hands the answer's status and body to a sink. Only http_client.cpp uses it.
#pragma once

#include <span>
#include <string>

#include "core/http_client.hpp"

namespace tavrin::http::detail {

// Receives the final answer of one transfer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once with the final status, before any body byte (also for an empty body).
  // Returns false to stop the transfer.
  virtual bool open(long status) = 0;
  // Returns false to stop the transfer.
  virtual bool write(std::span<const char> data) = 0;
};

// How libcurl ended: `ok` (whole body), `cut_short` (closed before the announced length),
// `stopped` (the sink asked to stop) or `failed` with its TransferError in `error`.
struct TransferResult {
  enum class End { ok, cut_short, stopped, failed } end = End::ok;
  TransferError error{Failure::other, ""};
  std::string reason;  // the reason phrase of the last status line received
};

// Runs `request` into `sink`. An exception thrown by the sink ends the transfer and is
// rethrown; ValueError for unusable headers.
[[nodiscard]] TransferResult run_transfer(const ClientRequest& request, BodySink& sink);

}  // namespace tavrin::http::detail
