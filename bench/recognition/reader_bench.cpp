// Plate reader benchmark: what batching saves and what decoding costs.
//   reader_bench [repetitions]
// Reads 8 crops as one batch and as 8 single reads, and times the masked greedy decoder
// against the model run it decodes, at the runtime's default thread count and (with a
// benchmark-only one-thread session) on one core. Uses the shipped fp32 reader
// (models/tavrin_anpr_r_v17_fp32.dat, 64 x 192, 16 steps, 277 classes) unless
// TAVRIN_READER_BENCH_MODEL and TAVRIN_READER_BENCH_CONFIG name another model and
// configuration (e.g. tests/fixtures/reader/reader_bench.onnx).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_session.hpp"
#include "recognition/reader_config.hpp"
#include "recognition/reader_decode.hpp"
#include "recognition/reader_preprocess.hpp"
#include "recognition/reader_session.hpp"
#include "recognition/reader_v17.hpp"
#include "recognition/shipped_reader_models.hpp"
#include "runtime/onnx_runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The shipped fp32 reader unless these variables name another model and configuration.
constexpr const char* TAVRIN_READER_BENCH_MODEL_ENV = "TAVRIN_READER_BENCH_MODEL";
constexpr const char* TAVRIN_READER_BENCH_CONFIG_ENV = "TAVRIN_READER_BENCH_CONFIG";
constexpr const char* kShippedModel = "tavrin_anpr_r_v17_fp32.dat";
constexpr const char* kShippedConfig = "tavrin_anpr_r_v17_fp32_config.dat";

std::string file_or(const char* variable, const char* shipped) {
  const char* path = std::getenv(variable);
  const std::filesystem::path file =
      path != nullptr && *path != '\0'
          ? std::filesystem::path(path)
          : std::filesystem::path(TAVRIN_SOURCE_DIR) / "models" / shipped;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double elapsed_ms(const std::function<void()>& action) {
  const auto start = Clock::now();
  action();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// CPU time of the whole process (all of the runtime's threads) in milliseconds.
double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall and process CPU time of `rounds` calls of `action`, per call, in milliseconds.
std::pair<double, double> wall_and_cpu_ms(int rounds, const std::function<void()>& action) {
  const double cpu = process_cpu_ms();
  const double wall = elapsed_ms([&] {
    for (int i = 0; i < rounds; ++i) action();
  });
  return {wall / rounds, (process_cpu_ms() - cpu) / rounds};
}

// Median wall times of `first` and `second` in milliseconds, measured in alternation so
// that a machine whose load changes affects both alike.
std::pair<double, double> median_pair_ms(int repetitions, const std::function<void()>& first,
                                         const std::function<void()>& second) {
  std::vector<double> firsts;
  std::vector<double> seconds;
  for (int i = 0; i < repetitions; ++i) {
    firsts.push_back(elapsed_ms(first));
    seconds.push_back(elapsed_ms(second));
  }
  return {median(firsts), median(seconds)};
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
  tavrin::testing::ReaderFiles files{file_or(TAVRIN_READER_BENCH_MODEL_ENV, kShippedModel),
                                     file_or(TAVRIN_READER_BENCH_CONFIG_ENV, kShippedConfig)};
  const tavrin::testing::ShippedReaderModels models(files);
  (void)tavrin::onnxruntime::environment();
  const int threads_before = tavrin::bench::process_threads();
  const auto reader = tavrin::tv_anpr_ocr_v17("fp32", "de", "cpu");
  const int default_threads = tavrin::bench::process_threads() - threads_before + 1;

  cv::RNG rng(17);
  std::vector<cv::Mat> crops;
  for (int i = 0; i < 8; ++i) {
    cv::Mat crop(36 + 4 * i, 140 + 10 * i, CV_8UC3);
    rng.fill(crop, cv::RNG::UNIFORM, 0, 256);
    crops.push_back(crop);
  }

  (void)reader->predict(crops);  // warm-up
  const auto [batch, singles] = median_pair_ms(
      repetitions, [&] { (void)reader->predict(crops); },
      [&] {
        for (const cv::Mat& crop : crops) (void)reader->predict(crop);
      });

  // The same calls each many times in a row (the figures above alternate them), and how many
  // cores the runtime keeps busy (CPU time over wall time, spinning included).
  const auto [batch_wall, batch_cpu] =
      wall_and_cpu_ms(repetitions, [&] { (void)reader->predict(crops); });
  const auto [singles_wall, singles_cpu] = wall_and_cpu_ms(repetitions, [&] {
    for (const cv::Mat& crop : crops) (void)reader->predict(crop);
  });

  // The model runs and the reader's own work, apart: in a session like the reader's (the
  // runtime's defaults) and in a benchmark-only session on one intra-op thread.
  const auto config = tavrin::reader::parse_reader_config(files.config);
  std::vector<std::byte> bytes(files.model.size());
  std::transform(files.model.begin(), files.model.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  const tavrin::reader::ReaderSession session(bytes, {"CPUExecutionProvider"});
  tavrin::bench::BenchSession one_thread(files.model, 1);
  const int height = config.input_height;
  const int width = config.input_width;
  const auto input = tavrin::reader::preprocess_batch(crops, height, width);
  const std::array<std::int64_t, 4> shape = {8, 3, height, width};
  const std::array<std::int64_t, 4> shape_one = {1, 3, height, width};
  tavrin::reader::ScoreTensor scores = session.run(input, shape);
  const std::vector<float> one(input.begin(),
                               input.begin() + static_cast<std::ptrdiff_t>(input.size() / 8));
  const auto [run, run_one] = median_pair_ms(
      repetitions, [&] { scores = session.run(input, shape); },
      [&] { (void)session.run(one, shape_one); });
  (void)one_thread.run(input, shape);  // warm-up
  const auto [run_1t, run_one_1t] = median_pair_ms(
      repetitions, [&] { (void)one_thread.run(input, shape); },
      [&] { (void)one_thread.run(one, shape_one); });
  const auto& allowed = reader->allowed_indices();
  const std::size_t per_image = scores.steps * scores.classes;
  const auto decode_all = [&] {
    for (std::size_t i = 0; i < scores.images; ++i) {
      (void)tavrin::reader::decode_greedy(
          std::span<const float>(scores.values).subspan(i * per_image, per_image), scores.steps,
          scores.classes, allowed, reader->vocab());
    }
  };
  const auto [decode, preprocess] = median_pair_ms(repetitions, decode_all, [&] {
    (void)tavrin::reader::preprocess_batch(crops, height, width);
  });
  const auto [preprocess_one, unused] = median_pair_ms(
      repetitions,
      [&] {
        for (const cv::Mat& crop : crops) {
          (void)tavrin::reader::preprocess_batch(std::span(&crop, 1), height, width);
        }
      },
      [] {});
  (void)unused;
  // One single read against its own model run of the same tensor: what predict adds. The
  // reader's session and this one each hold their own copy of the weights, so a call right
  // after the other session's finds its weights out of the cache and is slower (about 7 % for
  // a 6 MB model). Each round therefore times a block of reads, then a block of runs: a
  // block's first call is the cold one (as when another model ran in between, e.g. in a
  // pipeline), the others are warm (as in a stream of reads, and as the runtime alone is
  // timed).
  std::vector<std::vector<float>> singles_input;
  for (const cv::Mat& crop : crops) {
    singles_input.push_back(tavrin::reader::preprocess_batch(std::span(&crop, 1), height, width));
  }
  std::vector<double> warm_reads;
  std::vector<double> warm_runs;
  std::vector<double> cold_reads;
  std::vector<double> cold_runs;
  const auto time_block = [](std::vector<double>& cold, std::vector<double>& warm,
                             const std::function<void(std::size_t)>& call) {
    cold.push_back(elapsed_ms([&] { call(0); }));
    for (std::size_t k = 0; k < 8; ++k) warm.push_back(elapsed_ms([&] { call(k); }));
  };
  for (int i = 0; i < repetitions; ++i) {
    time_block(cold_reads, warm_reads, [&](std::size_t k) { (void)reader->predict(crops[k]); });
    time_block(cold_runs, warm_runs,
               [&](std::size_t k) { (void)session.run(singles_input[k], shape_one); });
  }

  const double batch_share = batch / singles;
  fmt::print(
      "model: {} steps x {} classes, input {}x{}, {} repetitions, ONNX Runtime {}, {} "
      "intra-op threads by default\n",
      scores.steps, scores.classes, height, width, repetitions,
      tavrin::onnxruntime::runtime_version(), default_threads);
  fmt::print(
      "predict, {} threads: 8 crops as one batch {:.3f} ms; 8 single reads {:.3f} ms; ratio "
      "{:.1f}% (limit 40%) {}\n",
      default_threads, batch, singles, 100.0 * batch_share, batch_share <= 0.40 ? "ok" : "OVER");
  // One core: the reader's own work (single-threaded either way) with one-thread model runs.
  const double one_core_batch = preprocess + run_1t + decode;
  const double one_core_singles = preprocess_one + 8 * run_one_1t + decode;
  fmt::print(
      "one core (own work + 1-thread model runs): batch {:.3f} ms; 8 singles {:.3f} ms; ratio "
      "{:.1f}% (limit 40%) {}\n",
      one_core_batch, one_core_singles, 100.0 * one_core_batch / one_core_singles,
      one_core_batch <= 0.40 * one_core_singles ? "ok" : "OVER");
  fmt::print(
      "model runs alone: {} threads: batch of 8 {:.3f} ms, one crop {:.3f} ms, ratio {:.1f}%; "
      "1 thread: batch of 8 {:.3f} ms, one crop {:.3f} ms, ratio {:.1f}%\n",
      default_threads, run, run_one, 100.0 * run / (8 * run_one), run_1t, run_one_1t,
      100.0 * run_1t / (8 * run_one_1t));
  fmt::print(
      "decoding 8 outputs: {:.4f} ms; of the model run of 8: {:.2f}% at {} threads, {:.2f}% at "
      "1 thread (limit 5%) {}\n",
      decode, 100.0 * decode / run, default_threads, 100.0 * decode / run_1t,
      decode <= 0.05 * run ? "ok" : "OVER");
  fmt::print("own work: pre-processing of 8 crops {:.3f} ms as a batch, {:.3f} ms one by one\n",
             preprocess, preprocess_one);
  fmt::print(
      "a single read, warm (reads in a row): predict {:.3f} ms, its model run {:.3f} ms, "
      "difference {:.3f} ms (pre-processing of one crop {:.3f} ms, decoding of one {:.4f} ms)\n",
      median(warm_reads), median(warm_runs), median(warm_reads) - median(warm_runs),
      preprocess_one / 8, decode / 8);
  fmt::print(
      "a single read, cold (right after the other session's run): predict {:.3f} ms, its model "
      "run {:.3f} ms\n",
      median(cold_reads), median(cold_runs));
  fmt::print(
      "in a row: batch {:.3f} ms wall, {:.3f} ms CPU ({:.1f} cores); 8 singles {:.3f} ms wall, "
      "{:.3f} ms CPU ({:.1f} cores); ratio {:.1f}%\n",
      batch_wall, batch_cpu, batch_cpu / batch_wall, singles_wall, singles_cpu,
      singles_cpu / singles_wall, 100.0 * batch_wall / singles_wall);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  fmt::print("machine: {} hardware threads, load average {:.2f} {:.2f} {:.2f}\n",
             std::thread::hardware_concurrency(), load[0], load[1], load[2]);
  return 0;
}
