// Plate reader benchmark: what batching saves and what decoding costs.
//   reader_bench [repetitions]
// Reads 8 crops as one batch and as 8 single reads, and times the masked greedy decoder
// against the model run it decodes. Uses the benchmark fixture model (48 x 192, 16 steps,
// 40 classes) unless TAVRIN_READER_BENCH_MODEL and TAVRIN_READER_BENCH_CONFIG name
// another model and configuration.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numeric>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "recognition/reader_config.hpp"
#include "recognition/reader_decode.hpp"
#include "recognition/reader_preprocess.hpp"
#include "recognition/reader_session.hpp"
#include "recognition/reader_v17.hpp"
#include "recognition/shipped_reader_models.hpp"
#include "runtime/onnx_runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string file_or_fixture(const char* variable, const char* fixture) {
  if (const char* path = std::getenv(variable); path != nullptr && *path != '\0') {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return tavrin::testing::read_fixture(fixture);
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
  tavrin::testing::ReaderFiles files{
      file_or_fixture("TAVRIN_READER_BENCH_MODEL", "reader_bench.onnx"),
      file_or_fixture("TAVRIN_READER_BENCH_CONFIG", "reader_bench_config.json")};
  const tavrin::testing::ShippedReaderModels models(files);
  const auto reader = tavrin::tv_anpr_ocr_v17("fp32", "de", "cpu");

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

  // The model run and the decoding of its output, apart.
  const auto config = tavrin::reader::parse_reader_config(files.config);
  std::vector<std::byte> bytes(files.model.size());
  std::transform(files.model.begin(), files.model.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  const tavrin::reader::ReaderSession session(bytes, {"CPUExecutionProvider"});
  const auto input =
      tavrin::reader::preprocess_batch(crops, config.input_height, config.input_width);
  const std::array<std::int64_t, 4> shape = {8, 3, config.input_height, config.input_width};
  tavrin::reader::ScoreTensor scores = session.run(input, shape);
  const std::vector<float> one(input.begin(),
                               input.begin() + static_cast<std::ptrdiff_t>(input.size() / 8));
  const auto [run, run_one] = median_pair_ms(
      repetitions, [&] { scores = session.run(input, shape); },
      [&] {
        (void)session.run(one, {1, 3, config.input_height, config.input_width});
      });
  const auto& allowed = reader->allowed_indices();
  const std::size_t per_image = scores.steps * scores.classes;
  const auto [decode, preprocess] = median_pair_ms(
      repetitions,
      [&] {
        for (std::size_t i = 0; i < scores.images; ++i) {
          (void)tavrin::reader::decode_greedy(
              std::span<const float>(scores.values).subspan(i * per_image, per_image), scores.steps,
              scores.classes, allowed, reader->vocab());
        }
      },
      [&] {
        (void)tavrin::reader::preprocess_batch(crops, config.input_height, config.input_width);
      });

  const double batch_share = batch / singles;
  const double decode_share = decode / run;
  fmt::print("model: {} steps x {} classes, input {}x{}, {} repetitions, ONNX Runtime {}\n",
             scores.steps, scores.classes, config.input_height, config.input_width, repetitions,
             tavrin::onnxruntime::runtime_version());
  fmt::print(
      "8 crops as one batch: {:.3f} ms; 8 single reads: {:.3f} ms; ratio {:.1f}% "
      "(limit 40%) {}\n",
      batch, singles, 100.0 * batch_share, batch_share <= 0.40 ? "ok" : "OVER");
  fmt::print(
      "decoding 8 outputs: {:.4f} ms; model run of 8: {:.3f} ms; ratio {:.2f}% "
      "(limit 5%) {}\n",
      decode, run, 100.0 * decode_share, decode_share <= 0.05 ? "ok" : "OVER");
  fmt::print(
      "breakdown: model run of 1: {:.3f} ms; of 8: {:.3f} ms; pre-processing of 8: "
      "{:.3f} ms\n",
      run_one, run, preprocess);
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
