// A session with a pool of its own sizes it to the CPUs the process may use, never pins a
// thread outside them, and its threads sleep between runs. Its own program: the runtime's environment exists once per process,
// and each case runs in a child pinned to a few CPUs before the runtime is loaded.
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/usable_cpus.hpp"
#include "runtime/onnx_runtime.hpp"
#include "runtime/single_output_session.hpp"
#include "support/pin_cpus.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::onnxruntime {
namespace {

namespace fs = std::filesystem;

// The "Cpus_allowed_list" of a status file, e.g. "0-1".
std::string allowed_list(const fs::path& status) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_last_of("\t ") + 1);
  }
  return "?";
}

std::vector<fs::path> threads_of_process() {
  std::vector<fs::path> tasks;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) tasks.push_back(task.path());
  return tasks;
}

// The CPU time the process takes while its main thread sleeps for 200 ms.
double cpu_seconds_while_idle() {
  const auto cpu_now = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  };
  const double start = cpu_now();
  ::usleep(200'000);
  return cpu_now() - start;
}

// In a child pinned to `cpus` CPUs: makes a session, runs it, and exits 0 when the runtime
// added at most cpus - 1 threads, all within the pinned set, and the process stays idle
// between runs; else says what is wrong.
[[noreturn]] void session_in_pinned_child(int cpus) {
  testing::pin_to_first(cpus);
  const std::string pinned = allowed_list("/proc/self/status");
  (void)quiet_environment();  // the environment's own threads are not the session's
  const std::size_t before = threads_of_process().size();
  const std::string model =
      testing::read_file(fs::path(TAVRIN_FIXTURE_DIR) / "detector" / "channel_probe.onnx");
  const SingleOutputSession session(model.data(), model.size(), {"CPUExecutionProvider"});
  const std::vector<float> input = {1, 1, 2, 2, 3, 3};
  const std::array<std::int64_t, 4> shape = {1, 3, 1, 2};
  for (int run = 0; run < 20; ++run) (void)session.run(input, shape);
  const double idle_cpu = cpu_seconds_while_idle();

  int status = 0;
  // Idle pool threads sleep: spinning ones take 20-50 ms of CPU in these 200 ms.
  if (idle_cpu > 0.01) {
    std::cerr << "the idle process took " << idle_cpu << " s of CPU in 0.2 s\n";
    status = 1;
  }
  const auto threads = threads_of_process();
  if (threads.size() > before + static_cast<std::size_t>(cpus - 1)) {
    std::cerr << "threads added: " << threads.size() - before << " for " << cpus << " CPUs:";
    for (const fs::path& task : threads) std::cerr << " " << testing::read_file(task / "comm");
    std::cerr << "\n";
    status = 1;
  }
  for (const fs::path& task : threads) {
    if (allowed_list(task / "status") != pinned) {
      std::cerr << "thread " << task.filename() << " runs on " << allowed_list(task / "status")
                << ", the process on " << pinned << "\n";
      status = 1;
    }
  }
  std::cerr.flush();
  _exit(status);
}

TEST(SessionThreads, FitTheCpusTheProcessIsGivenAndStayOnThem) {
  EXPECT_FALSE(thread_spinning());  // off unless the environment turns it on
  const int machine = affinity_cpu_count().value_or(1);
  for (const int cpus : {1, std::min(3, machine), machine}) {
    SCOPED_TRACE(cpus);
    EXPECT_EXIT(session_in_pinned_child(cpus), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tavrin::onnxruntime
