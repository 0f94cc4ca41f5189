// Recognitions per second through the server's worker pool, with the shipped models (640p
// detector, fp32 reader, CPU) on samples/scene-01.jpg: one worker per core over the shared
// ONNX Runtime pool sized as the server sizes it for that many workers, against one worker
// over a one-thread pool (run in a child process, since the runtime's pool is fixed once per
// process). The goal is a ratio
// pool rate / (cores x single-core rate) of at least 0.90. The machine's other load counts
// against both rates (the pool's far more, since it needs every core): run it on a quiet
// machine. The processor time per recognition of each run is printed too; it shows what the
// pool costs in threads and waits whatever the load.
//
//   worker_pool_bench [--seconds S]                          both runs and the ratio
//   worker_pool_bench --workers W --pool-threads P [--seconds S]
//       one run: "rate=<per s> cpu_ms=<processor ms per recognition>"
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/onnx_runtime.hpp"
#include "server/state/recognition_providers.hpp"
#include "server/state/worker_pool.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int workers = 0;  // 0: the parent run
  int pool_threads = 0;
  double seconds = 10;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--workers") {
      options.workers = std::stoi(value);
    } else if (name == "--pool-threads") {
      options.pool_threads = std::stoi(value);
    } else if (name == "--seconds") {
      options.seconds = std::stod(value);
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  return options;
}

struct Figures {
  double rate = 0;    // recognitions per second
  double cpu_ms = 0;  // processor time (user and system) per recognition
};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Recognitions per second with `workers` workers over a `pool_threads`-thread runtime pool,
// keeping two jobs per worker queued for `seconds`.
Figures measure(int workers, int pool_threads, double seconds) {
  tavrin::onnxruntime::use_global_thread_pools(pool_threads);
  const tavrin::testing::TempDir home("tavrin-bench-home");
  setenv("TAVRIN_ANPR_HOME", home.path().c_str(), 1);
  const auto providers = tavrin::server::library_providers();
  const auto detector = providers.detector("640p_fp32", "cpu", 0.25, 0.5);
  const auto reader = providers.reader("fp32", "univ", "cpu");
  const cv::Mat scene = cv::imread(TAVRIN_SOURCE_DIR "/samples/scene-01.jpg", cv::IMREAD_COLOR);
  if (scene.empty()) throw std::runtime_error("samples/scene-01.jpg not readable");
  const auto recognise = [&] {
    if (providers.pipeline(*detector, *reader, scene, nullptr).results.empty()) {
      throw std::runtime_error("no plate read in the sample scene");
    }
  };

  tavrin::server::WorkerPool pool(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers * 2; ++i) pool.submit(recognise).get();  // warm-up

  std::deque<std::future<void>> in_flight;
  long completed = 0;
  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    while (in_flight.size() < static_cast<std::size_t>(workers) * 2) {
      in_flight.push_back(pool.submit(recognise));
    }
    in_flight.front().get();
    in_flight.pop_front();
    ++completed;
  }
  for (auto& job : in_flight) job.get();
  completed += static_cast<long>(in_flight.size());
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_start;
  return {static_cast<double>(completed) / elapsed, cpu * 1000 / static_cast<double>(completed)};
}

// Runs this program again for the one-worker, one-thread rate.
Figures single_core_figures(double seconds) {
  const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --workers 1 --pool-threads 1 --seconds " + std::to_string(seconds);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) throw std::runtime_error("could not start the single-core run");
  Figures figures;
  const int read = std::fscanf(child, "rate=%lf cpu_ms=%lf", &figures.rate, &figures.cpu_ms);
  if (pclose(child) != 0 || read != 2) throw std::runtime_error("the single-core run failed");
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse(argc, argv);
    if (options.workers > 0) {
      const Figures figures =
          measure(options.workers, std::max(1, options.pool_threads), options.seconds);
      std::printf("rate=%.3f cpu_ms=%.3f\n", figures.rate, figures.cpu_ms);
      return 0;
    }
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    const Figures single = single_core_figures(options.seconds);
    // The pool as the server sizes it for a worker per core.
    const int pool_threads = tavrin::server::runtime_pool_threads(static_cast<std::size_t>(cores));
    const Figures pooled = measure(cores, pool_threads, options.seconds);
    std::printf("cores=%d\n", cores);
    std::printf(
        "single_core_rate=%.2f recognitions/s, %.2f ms cpu each "
        "(1 worker, 1-thread runtime pool)\n",
        single.rate, single.cpu_ms);
    std::printf(
        "pool_rate=%.2f recognitions/s, %.2f ms cpu each "
        "(%d workers, shared %d-thread runtime pool)\n",
        pooled.rate, pooled.cpu_ms, cores, pool_threads);
    std::printf("ratio=%.3f (pool rate / (cores x single-core rate); goal >= 0.90)\n",
                pooled.rate / (cores * single.rate));
    std::printf("cpu_ratio=%.3f (single-core cpu / pool cpu per recognition)\n",
                single.cpu_ms / pooled.cpu_ms);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "worker_pool_bench: %s\n", error.what());
    return 1;
  }
}
