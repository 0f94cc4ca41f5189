// Times `server logs -n 50` against `server logs -n 0` on one large server log: the last
// lines are read from the file's end, so their time must not grow with the log.
//
//   build-bench/bin/logs_tail_bench [megabytes=200] [work-dir=$TMPDIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/server_log.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what is written and keeps nothing, so the bench times reading, not a terminal.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes += static_cast<std::size_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

void write_log(const std::filesystem::path& file, std::size_t megabytes) {
  std::ofstream out(file, std::ios::binary);
  const std::size_t target = megabytes * 1024 * 1024;
  std::size_t written = 0;
  for (std::size_t i = 0; written < target; ++i) {
    const std::string line = "[12:00:" + std::to_string(10 + i % 50) +
                             "] [i] 127.0.0.1 - POST /api/anpr - 2 plate(s) in 0.081s #" +
                             std::to_string(i) + "\n";
    out << line;
    written += line.size();
  }
}

// Median wall time of `runs` calls of print_log_lines, in milliseconds.
double median_ms(const std::filesystem::path& log, long count, int runs, std::size_t& printed) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    const auto start = Clock::now();
    tavrin::cli::print_log_lines(log, count, out);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    printed = buffer.bytes;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::filesystem::path dir =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const auto log = dir / ("logs_tail_bench-" + std::to_string(getpid()) + ".log");
  write_log(log, megabytes);

  std::size_t last_bytes = 0;
  std::size_t all_bytes = 0;
  const double last = median_ms(log, 50, 5, last_bytes);
  const double all = median_ms(log, 0, 3, all_bytes);
  std::filesystem::remove(log);

  std::printf("log: %zu MB\n", megabytes);
  std::printf("logs -n 50: %.3f ms (%zu bytes printed)\n", last, last_bytes);
  std::printf("logs -n 0:  %.3f ms (%zu bytes printed)\n", all, all_bytes);
  std::printf("ratio: %.4f %% (limit 5 %%)\n", 100.0 * last / all);
  return last <= 0.05 * all ? 0 : 1;
}
