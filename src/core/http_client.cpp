/*
 * Runs one transfer per call, pairing the request with a sink that decides what becomes of the
 * body: held in memory, passed on in fixed chunks or written to a temporary file. A sink hears the
 * status through open and the data through write, and returning false from either ends the
 * transfer. Afterwards the calling function asks the sink why it refused, then looks at how the
 * transfer ended, and turns the two into an answer or a TransferError.
 */
#include "core/http_client.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "core/curl_transfer.hpp"
#include "core/temp_file.hpp"

namespace tavrin::http {
namespace {

using detail::BodySink;
using detail::run_transfer;
using End = detail::TransferResult::End;

// The part of an error answer's body that download_to_file keeps without a caller's limit.
constexpr std::size_t kDefaultErrorBodyBytes = 1048576;

bool is_success(long status) { return status >= 200 && status <= 299; }

[[noreturn]] void throw_too_long(std::size_t limit) {
  throw TransferError(Failure::other,
                  "the response body is longer than " + std::to_string(limit) + " bytes");
}

// Keeps the body in memory; `limit` bytes at most.
class MemorySink final : public BodySink {
 public:
  explicit MemorySink(std::optional<std::size_t> limit) : limit_(limit) {}

  bool open(long status) override {
    status_ = status;
    return true;
  }
  bool write(std::span<const char> data) override {
    // Tested before the append, so the stored body never passes the limit. With a limit of 10 and
    // 8 bytes held, 2 more are kept, while a piece of 3 is dropped whole and ends the transfer.
    if (limit_ && body_.size() + data.size() > *limit_) {
      too_long_ = true;
      return false;
    }
    body_.append(data.data(), data.size());
    return true;
  }

  [[nodiscard]] long status() const { return status_; }
  [[nodiscard]] bool too_long() const { return too_long_; }
  [[nodiscard]] std::string take_body() { return std::move(body_); }

 private:
  std::optional<std::size_t> limit_;
  long status_ = 0;
  std::string body_;
  bool too_long_ = false;
};

// Hands a 2xx body on in chunks of a fixed size; refuses every other status.
class ChunkSink final : public BodySink {
 public:
  // Both callbacks are held by reference and must outlive the sink. chunk_size must be at least 1,
  // because write advances by the free room in the buffer.
  ChunkSink(std::size_t chunk_size, const std::function<void()>& on_open,
            const std::function<bool(std::span<const char>)>& on_chunk)
      : chunk_size_(chunk_size), on_open_(on_open), on_chunk_(on_chunk) {
    buffer_.reserve(chunk_size_);
  }

  bool open(long status) override {
    status_ = status;
    if (!is_success(status)) return false;
    on_open_();
    return true;
  }
  bool write(std::span<const char> data) override {
    while (!data.empty()) {
      // With a chunk size of 4 and 3 bytes waiting, a piece of 6 is split into 1 (chunk full,
      // delivered), 4 (delivered) and 1, which waits for the next write or the final flush.
      const std::size_t take = std::min(data.size(), chunk_size_ - buffer_.size());
      buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data = data.subspan(take);
      if (buffer_.size() == chunk_size_ && !flush()) return false;
    }
    return true;
  }
  // Delivers what is left once the body has ended; false when on_chunk asked to stop.
  bool flush() {
    if (buffer_.empty()) return true;
    // on_chunk sees the buffer itself, so the span holds good only during the call; the clear that
    // follows reuses the memory.
    const bool go_on = on_chunk_({buffer_.data(), buffer_.size()});
    buffer_.clear();
    return go_on;
  }

  [[nodiscard]] long status() const { return status_; }

 private:
  std::size_t chunk_size_;
  const std::function<void()>& on_open_;
  const std::function<bool(std::span<const char>)>& on_chunk_;
  std::vector<char> buffer_;
  long status_ = 0;
};

// A temporary name beside `target`, unique to this process and call.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  // The process id keeps processes apart and the atomic counter keeps threads and repeated calls
  // apart. In process 42 the first name for "m.bin" is "m.bin.part42-0", in the same folder so
  // that it can be renamed over the target.
  static std::atomic<unsigned> counter = 0;
  auto path = target;
  path += ".part" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  return path;
}

// Writes a 2xx body to a temporary file beside the target; keeps any other body in memory.
class FileSink final : public BodySink {
 public:
  FileSink(const std::filesystem::path& target, std::optional<std::size_t> limit)
      : target_(target), limit_(limit) {}

  bool open(long status) override {
    status_ = status;
    // Whether file_ holds a value is what write and commit later use to tell a 2xx body from an
    // error body.
    if (is_success(status)) file_.emplace(temporary_beside(target_));
    return true;
  }
  bool write(std::span<const char> data) override {
    if (!file_) {
      // Cannot wrap below zero, since no append takes more than the room left. An error body that
      // overflows is cut at the limit and ends the transfer without setting too_long_, so the
      // caller still gets the status and the part kept.
      const std::size_t room = limit_.value_or(kDefaultErrorBodyBytes) - error_body_.size();
      error_body_.append(data.data(), std::min(room, data.size()));
      return data.size() <= room;
    }
    // Counted before writing, so the piece that crosses the limit never reaches the file.
    received_ += data.size();
    if (limit_ && received_ > *limit_) {
      too_long_ = true;
      return false;
    }
    file_->write(data);
    return true;
  }

  // Puts a complete body in place when `accept` approves it; false when it did not.
  bool commit(const FileCheck& accept) {
    if (!file_) return false;
    // The check runs on the temporary file before the rename, so a refusal or an exception leaves
    // the target alone. An empty `accept` approves everything.
    if (accept && !accept(file_->path())) return false;
    file_->commit_as(target_);
    return true;
  }

  [[nodiscard]] long status() const { return status_; }
  [[nodiscard]] bool too_long() const { return too_long_; }
  [[nodiscard]] std::string take_error_body() { return std::move(error_body_); }

 private:
  std::filesystem::path target_;
  std::optional<std::size_t> limit_;
  std::optional<ExclusiveTempFile> file_;
  std::size_t received_ = 0;
  std::string error_body_;
  long status_ = 0;
  bool too_long_ = false;
};

}  // namespace

ClientResponse perform(const ClientRequest& request) {
  MemorySink sink(request.max_body_bytes);
  const auto result = run_transfer(request, sink);
  // Asked before the transfer's own result, so that the caller hears about the limit. The sink
  // sets too_long only when a limit exists, which makes the dereference valid.
  if (sink.too_long()) throw_too_long(*request.max_body_bytes);
  if (result.end == End::failed || result.end == End::cut_short) throw result.error;
  return {sink.status(), sink.take_body(), result.reason};
}

ClientResponse download_to_file(const ClientRequest& request, const std::filesystem::path& target) {
  return download_checked(request, target, {}).response;
}

CheckedDownload download_checked(const ClientRequest& request, const std::filesystem::path& target,
                                 const FileCheck& accept) {
  FileSink sink(target, request.max_body_bytes);
  const auto result = run_transfer(request, sink);
  if (sink.too_long()) throw_too_long(*request.max_body_bytes);
  if (result.end == End::failed || result.end == End::cut_short) throw result.error;
  const bool replaced = is_success(sink.status()) && sink.commit(accept);
  return {{sink.status(), sink.take_error_body(), result.reason}, replaced};
}

TransferEnd stream_body(const ClientRequest& request, std::size_t chunk_size,
                        const std::function<void()>& on_open,
                        const std::function<bool(std::span<const char>)>& on_chunk) {
  ChunkSink sink(chunk_size, on_open, on_chunk);
  const auto result = run_transfer(request, sink);
  if (result.end == End::failed) throw result.error;
  // Must come before the test for `stopped`: ChunkSink refuses a non-2xx status in open, which
  // would otherwise look as if on_chunk had asked to stop.
  if (!is_success(sink.status())) {
    throw TransferError(Failure::other,
                    "the server answered with status " + std::to_string(sink.status()));
  }
  // After a stop the short-circuit keeps on_chunk from being called again. After a complete or cut
  // body the remainder is still delivered, and a false from that last call counts as stopped too.
  if (result.end == End::stopped || !sink.flush()) return TransferEnd::stopped;
  return result.end == End::cut_short ? TransferEnd::cut_short : TransferEnd::complete;
}

std::string url_host(std::string_view host) {
  if (host.find(':') == std::string_view::npos || host.starts_with('[')) return std::string(host);
  return "[" + std::string(host) + "]";
}

}  // namespace tavrin::http
