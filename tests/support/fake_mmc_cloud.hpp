// A stand-in for the cloud make/model/colour service, for tests: plain HTTP on 127.0.0.1 and
// a free port. POST /v1/mmc/anpr takes the client's multipart request (checked strictly:
// the user, image and anpr_results parts in that order) and answers one 14-key record per
// query plus the five meta keys; GET /v1/mmc/usage answers the day's quota figures. Modes
// make it fail in each way the client must handle. Every request is recorded as it came.
//
//   tavrin::testing::FakeMmcCloud cloud;
//   cloud.set_enrich_mode(FakeMmcCloud::EnrichMode::quota_message);
//   tv_anpr_mmc client("u", "s", "", {cloud.enrich_url(), "X-MMC-Secret"});
//
// Also an executable, `fake_mmc_cloud [--enrich MODE] [--usage MODE] [--daily-limit N]
// [--calls-today N]`, that prints its port on the first line and serves until stdin closes or
// it is terminated; there POST /_fake/mode {"enrich": MODE, "usage": MODE, "daily_limit": N,
// "calls_today": N} (each key optional) changes the modes and GET /_fake/requests tells
// {"enrich_count", "usage_count", "last_enrich": {"headers", "query", "body_size"}}.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback.hpp"

namespace tavrin::testing {

class FakeMmcCloud {
 public:
  enum class EnrichMode {
    ok,                        // results and meta keys
    quota_message,             // 429 {"message": "m"}
    quota_text,                // 429 with a body that is not JSON
    unauthorized,              // 401 without a body
    forbidden,                 // 403 without a body
    server_error,              // 500 without a body
    error_only,                // 200 {"error": "x"}
    results_with_error,        // 200 results with "error": "x"
    results_with_empty_error,  // 200 results with "error": ""
    not_json,                  // 200 with a body that is not JSON
    json_array,                // 200 with a JSON list
    slow,                      // answers after delay()
    hang_up,                   // closes the connection without an answer
  };
  enum class UsageMode {
    ok,            // the three quota figures
    empty_object,  // {}
    no_remaining,  // the figures without "mmc_remaining"
    not_found,     // 404 without a body
    unauthorized,  // 401 without a body
    forbidden,     // 403 without a body
    server_error,  // 500 without a body
    slow,          // answers after delay()
  };

  struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;                                         // raw, after "?"
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;
  };

  FakeMmcCloud();
  ~FakeMmcCloud();
  FakeMmcCloud(const FakeMmcCloud&) = delete;
  FakeMmcCloud& operator=(const FakeMmcCloud&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // http://127.0.0.1:<port>/v1/mmc/anpr
  [[nodiscard]] std::string enrich_url() const;

  void set_enrich_mode(EnrichMode mode);
  void set_usage_mode(UsageMode mode);
  // The figures of the quota: the ok answers carry them; each ok enrichment counts a call.
  void set_quota(int daily_limit, int calls_today);
  // How long the slow modes wait (ended early when the fake stops).
  void set_delay(std::chrono::milliseconds delay);

  [[nodiscard]] int enrich_requests() const;
  [[nodiscard]] int usage_requests() const;
  [[nodiscard]] std::optional<RecordedRequest> last_enrich() const;
  [[nodiscard]] std::optional<RecordedRequest> last_usage() const;

  // Mode names as the executable and the control route take them ("quota_message", ...).
  [[nodiscard]] static std::optional<EnrichMode> enrich_mode_named(std::string_view name);
  [[nodiscard]] static std::optional<UsageMode> usage_mode_named(std::string_view name);

 private:
  void handle_enrich(const httplib::Request& request, httplib::Response& response);
  void handle_usage(const httplib::Request& request, httplib::Response& response);
  void handle_control(const httplib::Request& request, httplib::Response& response);
  void handle_report(httplib::Response& response) const;
  // Waits for the delay; false when the fake is stopping.
  bool wait_delay();

  LoopbackServer<httplib::Server> server_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  EnrichMode enrich_mode_ = EnrichMode::ok;
  UsageMode usage_mode_ = UsageMode::ok;
  int daily_limit_ = 1000;
  int calls_today_ = 0;
  std::chrono::milliseconds delay_ = std::chrono::seconds(5);
  int enrich_count_ = 0;
  int usage_count_ = 0;
  std::optional<RecordedRequest> last_enrich_;
  std::optional<RecordedRequest> last_usage_;
};

}  // namespace tavrin::testing
