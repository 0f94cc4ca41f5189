// Whether a process of a test still lives, read from /proc: for tests that check that a
// child, and whatever it started, was stopped.
#pragma once

#include <chrono>
#include <string>
#include <thread>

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

}  // namespace tavrin::testing
