// Runs only the detector's work around the model (pre-processing of a 1280 x 720 picture
// and post-processing of a busy output) a given number of times, with no model, so that
// instruction counts (valgrind --tool=callgrind) compare versions of the code even on a
// loaded machine; then the resize alone with each kind of row loop.
//
//   detector_preprocess_bench [rounds]
// The CPU time is the whole process's: run it with OPENBLAS_NUM_THREADS=1, or the idle
// threads of the BLAS that OpenCV loads add theirs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_scene.hpp"
#include "recognition/bilinear_planes.hpp"
#include "recognition/detector_processing.hpp"

namespace {

namespace detail = tavrin::tavrin_anpr_d_v17::detail;

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) try {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 20;
  const cv::Mat picture = tavrin::bench::bench_scene(1280, 720);
  tavrin::FloatTensor busy{{1, 50, 5}, {}};
  for (int i = 0; i < 50; ++i) {
    const float cx = 0.1F + 0.016F * static_cast<float>(i);
    busy.values.insert(busy.values.end(),
                       {cx, 0.5F, 0.06F, 0.03F, 0.3F + 0.01F * static_cast<float>(i % 60)});
  }
  // As detector() does: the tensor of the previous call is refilled.
  tavrin::FloatTensor input = detail::make_input_tensor(picture, 640);
  double checksum = 0.0;
  const double cpu_start = process_cpu_ms();
  std::vector<double> round_ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    detail::make_input_tensor(picture, 640, input);
    checksum += input.values[static_cast<std::size_t>(i) * 9973 % input.values.size()];
    checksum += static_cast<double>(detail::decode_detections(busy, 720, 1280, 0.25F, 0.5F).size());
    round_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  const double cpu_ms = (process_cpu_ms() - cpu_start) / rounds;
  std::sort(round_ms.begin(), round_ms.end());
  std::printf(
      "%d rounds, %.3f ms wall (median; fastest %.3f), %.3f ms CPU per round, checksum %.6f\n",
      rounds, round_ms[round_ms.size() / 2], round_ms.front(), cpu_ms, checksum);

  // The resize alone with each kind of row loop (fastest: what this processor runs).
  std::vector<float> planes(3 * 640 * 640);
  const std::pair<const char*, tavrin::bilinear::RowLoops> kinds[] = {
      {"fastest", tavrin::bilinear::RowLoops::fastest},
      {"avx2", tavrin::bilinear::RowLoops::avx2},
      {"portable", tavrin::bilinear::RowLoops::portable}};
  for (const auto& [name, loops] : kinds) {
    std::vector<double> resize_ms;
    for (int i = 0; i < rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      tavrin::resize_bilinear_rgb_planes(picture, 640, 640, planes, loops);
      resize_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    std::sort(resize_ms.begin(), resize_ms.end());
    std::printf("resize, %-8s row loops: %.3f ms (median; fastest %.3f)\n", name,
                resize_ms[resize_ms.size() / 2], resize_ms.front());
  }
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "detector_preprocess_bench: %s\n", error.what());
  return 1;
}
