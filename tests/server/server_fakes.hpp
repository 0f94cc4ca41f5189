// Test stand-ins for the server core: a region reader that reads out the region it was made
// for, providers built from the pipeline fakes, a log capture and a reset of the one server
// state between tests.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recognition/pipeline_fakes.hpp"
#include "server/state/event_queue.hpp"
#include "server/state/recognition_providers.hpp"
#include "server/state/server_state.hpp"
#include "server/state/subscriber_list.hpp"

namespace tavrin::testing {

// A reader whose text is the region code it reads with, taken at read time. Region names:
// "kr"/"korea" -> "korea", "eup"/"euplus" -> "euplus", "univ" -> "univ", anything else
// falls back to "univ". Counts resolutions and readers made, across the family.
class RegionEchoReader final : public server::RegionReader {
 public:
  struct Counters {
    std::atomic<int> resolutions{0};
    std::atomic<int> made{0};
  };

  explicit RegionEchoReader(std::string code,
                            std::shared_ptr<Counters> counters = std::make_shared<Counters>())
      : code_(std::move(code)), counters_(std::move(counters)) {
    ++counters_->made;
  }

  PipelineReading predict(const cv::Mat&) const override {
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // reads overlap
    return {code_, 90};
  }
  std::vector<PipelineReading> predict(const std::vector<cv::Mat>& batch) const override {
    std::vector<PipelineReading> readings;
    for (const auto& picture : batch) readings.push_back(predict(picture));
    return readings;
  }
  std::string class_name() const override { return "tv_anpr_ocr_v17"; }

  std::string current_region() const override { return code_; }
  std::vector<std::string> available_regions() const override {
    return {"euplus", "korea", "univ"};
  }
  std::string resolve_region(const std::string& region) const override {
    ++counters_->resolutions;
    static const std::map<std::string, std::string> codes = {
        {"kr", "korea"}, {"korea", "korea"}, {"eup", "euplus"}, {"euplus", "euplus"}};
    const auto found = codes.find(region);
    return found == codes.end() ? "univ" : found->second;
  }
  std::unique_ptr<server::RegionReader> with_region(const std::string& code) const override {
    return std::make_unique<RegionEchoReader>(code, counters_);
  }

  const std::shared_ptr<Counters>& counters() const { return counters_; }

 private:
  std::string code_;  // never changed: a reader is never switched
  std::shared_ptr<Counters> counters_;
};

// A back-end that counts its closes.
class ClosableBackend final : public MMCBackend {
 public:
  explicit ClosableBackend(bool close_throws = false) : close_throws_(close_throws) {}
  MMCEnrichResult enrich(const cv::Mat&, const std::vector<MMCPlateQuery>&) override {
    return MMCEnrichResult::object();
  }
  void close() override {
    ++closes;
    if (close_throws_) throw std::runtime_error("model server already gone");
  }
  std::atomic<int> closes{0};

 private:
  bool close_throws_;
};

// Collects every live event (log entries included) while it lives.
class LogCapture final : public server::EventSubscriber {
 public:
  LogCapture() = default;
  void append(const server::LiveEvent& event) override {
    const std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // "level: message" of each event so far.
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) {
      out.push_back(event.at("level").get<std::string>() + ": " +
                    event.at("message").get<std::string>());
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<server::LiveEvent> events_;
};

// Registers a LogCapture for its life.
class CapturedLog {
 public:
  CapturedLog() { server::sse_subscribers().add(capture_); }
  ~CapturedLog() { server::sse_subscribers().remove(capture_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::vector<std::string> lines() const { return capture_->lines(); }

 private:
  std::shared_ptr<LogCapture> capture_ = std::make_shared<LogCapture>();
};

// A "models" section that loads: v17 models, the CPU, `region`, confidence 0.4.
inline nlohmann::ordered_json v17_models(const std::string& region = "kr") {
  return {{"detector_version", "v17"}, {"ocr_version", "v17"}, {"detector_model", "640p_fp32"},
          {"ocr_model", "fp32"},       {"region", region},     {"backend", "cpu"},
          {"confidence", 0.4}};
}

// Puts the state's model and back-end fields back to their first values, and the library's
// providers back in force, around each test.
inline void reset_server_state() {
  auto& state = server::state();
  state.detector.store(nullptr);
  state.ocr.store(nullptr);
  state.mmc.store(nullptr);
  state.default_region.set("univ");
  state.mmc_backend.set("cloud");
  state.mmc_usage_url.set("");
  state.mmc_user_id.set("");
  state.mmc_signature.set("");
  state.mmc_calls_today = 0;
  state.mmc_daily_limit = 0;
  state.mmc_quota_exhausted.clear();
  state.mmc_quota_exhausted.set_clock(&std::chrono::system_clock::now);
  state.db.store(nullptr);
  state.results_dir.set(std::nullopt);
  state.model_reload_in_progress = false;
  server::recognition_providers().set(server::library_providers());
}

}  // namespace tavrin::testing
