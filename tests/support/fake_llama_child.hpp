// The fake llama-server program as a recogniser's child in tests: model files for it, its
// steering environment and its event log. The including test defines FAKE_LLAMA_SERVER, the
// fake program's path.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mmc/local_recognizer.hpp"
#include "support/process_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

class FakeLlamaChild {
 public:
  FakeLlamaChild() {
    write_file(llm_, "weights");
    write_file(mmproj_, "projector");
  }

  // Options that start the fake with short waits.
  [[nodiscard]] LocalMmcOptions options() const {
    LocalMmcOptions options;
    options.model_path = llm_.string();
    options.mmproj_path = mmproj_.string();
    options.server_bin = FAKE_LLAMA_SERVER;
    options.startup_timeout = 20.0;
    options.waits.probe_interval = std::chrono::milliseconds(50);
    options.waits.probe_timeout = std::chrono::seconds(1);
    options.waits.term_wait = std::chrono::milliseconds(500);
    options.waits.kill_wait = std::chrono::seconds(5);
    return options;
  }

  // The fake's events, one JSON record per line.
  [[nodiscard]] std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> events;
    std::istringstream lines(read_file(log_));
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    return events;
  }
  // The first value of `key` in the log.
  [[nodiscard]] nlohmann::json first(const std::string& key) const {
    for (const auto& event : events()) {
      if (event.contains(key)) return event[key];
    }
    return nullptr;
  }

  [[nodiscard]] const std::filesystem::path& llm() const { return llm_; }
  [[nodiscard]] const std::filesystem::path& mmproj() const { return mmproj_; }

 private:
  TempDir temp_{"local-mmc"};
  std::filesystem::path llm_ = temp_.path() / "llm.gguf";
  std::filesystem::path mmproj_ = temp_.path() / "mmproj.gguf";
  std::filesystem::path log_ = temp_.path() / "fake.log";
  ScopedEnv log_env_{"FAKE_LLAMA_LOG", log_.c_str()};
  ScopedEnv start_env_{"FAKE_LLAMA_START", ""};
  ScopedEnv replies_env_{"FAKE_LLAMA_REPLIES", nullptr};
};

}  // namespace tavrin::testing
