// The cost of the server's recognition pipeline around the recognition itself: process_image
// on samples/scene-01.jpg (shipped models: 640p detector, fp32 reader, CPU; a real SQLite
// store with 100 watchlist entries; results written to a folder on local disk) against the
// bare recognition of the same bytes (decode plus the one-call pipeline), in alternating
// rounds, medians compared. The goal is a ratio of at most 1.15. Other load on the machine
// slows both; run it on a quiet machine for stable figures.
//
//   process_image_bench [--rounds N]   (default 60, after 5 warm-up rounds of each)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "recognition/pipeline_entry.hpp"
#include "server/pipeline/process_image.hpp"
#include "server/state/model_management.hpp"
#include "server/state/recognition_providers.hpp"
#include "server/state/server_state.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <typename Work>
double seconds_of(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Standard output goes to /dev/null while the server logs each recognition (the console line
// is part of its cost); the figures are written to the original output.
class QuietConsole {
 public:
  QuietConsole() : saved_(dup(STDOUT_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    dup2(null, STDOUT_FILENO);
    close(null);
    out_ = fdopen(saved_, "w");
  }
  ~QuietConsole() {
    std::fflush(stdout);
    if (out_ != nullptr) std::fclose(out_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
  [[nodiscard]] std::FILE* out() const { return out_; }

 private:
  int saved_;
  std::FILE* out_ = nullptr;
};

int rounds_option(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--rounds") return std::max(1, std::stoi(argv[2]));
  if (argc != 1) throw std::invalid_argument("usage: process_image_bench [--rounds N]");
  return 60;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = rounds_option(argc, argv);
    using namespace tavrin;
    // Local disk, not a memory file system: the store syncs its writes as a server's would.
    const testing::TempDir home("tavrin-process-image-bench", std::filesystem::current_path());
    setenv("TAVRIN_ANPR_HOME", home.path().c_str(), 1);
    unsetenv("TAVRIN_ANPR_MODEL_STORE");
    const QuietConsole console;

    server::ServerState& state = server::state();
    if (!server::init_models(ServerConfig{{"models",
                                           {{"detector_version", "v17"},
                                            {"ocr_version", "v17"},
                                            {"detector_model", "640p_fp32"},
                                            {"ocr_model", "fp32"},
                                            {"region", "univ"},
                                            {"backend", "cpu"},
                                            {"confidence", 0.25}}},
                                          {"mmc", {{"enabled", false}}}})) {
      throw std::runtime_error("the shipped models did not load");
    }
    auto db = std::make_shared<ANPRDatabase>(home.path() / "server_history.db");
    for (int i = 0; i < 100; ++i) db->add_watchlist("WL" + std::to_string(1000 + i), "bench");
    state.db.store(db);
    std::filesystem::create_directory(home.path() / "results");
    state.results_dir.set(home.path() / "results");

    const std::string bytes = testing::read_file(TAVRIN_SOURCE_DIR "/samples/scene-01.jpg");
    const auto detector = state.detector.load();
    const auto reader = state.ocr.load();
    const auto pipeline = server::recognition_providers().get().pipeline;
    const auto bare = [&] {
      const std::vector<unsigned char> data(bytes.begin(), bytes.end());
      const cv::Mat bgr = tavrin_anpr_sdk::detail::decode_bgr_image(data);
      if (pipeline(*detector, *reader, bgr, nullptr).results.empty()) {
        throw std::runtime_error("no plate read in the sample scene");
      }
    };
    const auto served = [&] {
      if (server::process_image(bytes, "bench").results.empty()) {
        throw std::runtime_error("no plate read in the sample scene");
      }
    };

    for (int i = 0; i < 5; ++i) {
      bare();
      served();
    }
    std::vector<double> bare_times;
    std::vector<double> served_times;
    for (int i = 0; i < rounds; ++i) {
      bare_times.push_back(seconds_of(bare));
      served_times.push_back(seconds_of(served));
    }
    const double bare_median = median(bare_times);
    const double served_median = median(served_times);
    std::fprintf(console.out(), "rounds=%d\n", rounds);
    std::fprintf(console.out(), "bare_recognition_median=%.2f ms (decode + tavrin_anpr_from_cv2)\n",
                 bare_median * 1000);
    std::fprintf(console.out(), "process_image_median=%.2f ms\n", served_median * 1000);
    std::fprintf(console.out(), "ratio=%.3f (process_image / bare recognition; goal <= 1.15)\n",
                 served_median / bare_median);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "process_image_bench: %s\n", error.what());
    return 1;
  }
}
