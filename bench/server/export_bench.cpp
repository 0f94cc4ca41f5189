// The CSV history export of the real server program: peak resident memory growth while
// /api/history/export/csv is downloaded, time to first byte and rows per second, for a
// store of `rows` recognitions and one of a tenth of that.
//
//   build-bench/bin/export_bench [rows=100000]
// Goal: growth <= 32 MiB, and <= 1.25 x the growth at a tenth of the rows; first byte <= 1 s.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "store/anpr_database.hpp"
#include "support/child_process.hpp"
#include "support/curl.hpp"
#include "support/history_fill.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace {

using tavrin::testing::TempDir;

// Starts the peak resident set of a process afresh at its current size, so the model loading
// of the start-up does not hide what the export uses.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The peak resident set of a process since the last reset, in KiB (VmHWM).
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Figures {
  double growth_mib = 0;
  double first_byte_s = 0;
  double total_s = 0;
  long rows = 0;
};

Figures run(int detections) {
  TempDir root("tavrin-export-bench");
  const auto home = root.path() / "home";
  const auto db_file = home / "server" / "server_history.db";
  { tavrin::ANPRDatabase db(db_file); }
  tavrin::bench::fill_history(db_file, detections);

  const int port = tavrin::testing::closed_loopback_port();
  tavrin::testing::ChildProcess server(
      {TAVRIN_ANPR_SERVER_BINARY, "--host", "127.0.0.1", "--port", std::to_string(port)},
      root.path(), {{"TAVRIN_ANPR_HOME", home.string()}}, "server");
  for (int i = 0; i < 2400 && server.out().find("Server ready on") == std::string::npos; ++i) {
    if (!server.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (server.out().find("Server ready on") == std::string::npos) {
    std::fprintf(stderr, "server did not start:\n%s\n", server.err().c_str());
    std::exit(1);
  }
  reset_peak(server.pid());
  const long before = peak_kib(server.pid());
  const auto answer = tavrin::testing::run_curl(
      {"-w", "%{time_starttransfer} %{time_total}",
       "http://127.0.0.1:" + std::to_string(port) + "/api/history/export/csv"});
  const long after = peak_kib(server.pid());
  server.send(SIGTERM);
  (void)server.finish();

  Figures figures;
  figures.growth_mib = static_cast<double>(after - before) / 1024.0;
  std::sscanf(answer.codes.c_str(), "%lf %lf", &figures.first_byte_s, &figures.total_s);
  for (const char c : answer.body) figures.rows += c == '\n';
  figures.rows -= 1;  // the header
  std::printf(
      "%7d detections: %8ld rows, %6.1f MiB CSV, peak RSS growth %6.1f MiB, first byte "
      "%.3f s, total %.2f s, %.0f rows/s\n",
      detections, figures.rows, static_cast<double>(answer.body.size()) / 1048576.0,
      figures.growth_mib, figures.first_byte_s, figures.total_s,
      static_cast<double>(figures.rows) / figures.total_s);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const Figures small = run(rows / 10);
  const Figures large = run(rows);
  const double ratio = small.growth_mib > 0 ? large.growth_mib / small.growth_mib : 0;
  const bool met = large.growth_mib <= 32 && large.growth_mib <= 1.25 * small.growth_mib &&
                   large.first_byte_s <= 1.0;
  std::printf(
      "growth ratio %.2f (large/small); goal (<= 32 MiB, <= 1.25x, first byte <= 1 s): "
      "%s\n",
      ratio, met ? "met" : "NOT met");
  return met ? 0 : 1;
}
