// Common ground of the local recogniser's tests: model files, the fake llama-server program
// steered through its environment and its event log, and whether a process still lives.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mmc/local_recognizer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// Whether `pid` names a process that has not ended (a zombie has ended).
inline bool process_alive(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

// Waits up to five seconds for `pid` to end (an orphan is reaped by init in its own time).
inline bool process_ends(int pid) {
  for (int i = 0; i < 500; ++i) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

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
