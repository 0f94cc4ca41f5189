// Measures what the detector spends around the model: pre-processing of a 1280 x 720
// picture plus post-processing of the model's output, against one model run at 640 x 640,
// in the same process. The goal is an overhead of at most 10% of the model run.
//
//   detector_overhead_bench [model.onnx] [rounds]
// The model defaults to the shipped 640p detector, models/tavrin_anpr_d_v17_640p_fp32.dat.
// The model run is timed twice: in the detector's own session (ONNX Runtime's defaults, all
// cores) and in a benchmark-only session on one intra-op thread (the one-core figure: the
// runtime pins its default workers to cores itself, so taskset cannot give it). For
// comparison only, the steps in turn are also timed against a session whose worker threads
// do not spin after a run (the detector itself keeps the runtime's defaults).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_scene.hpp"
#include "bench_session.hpp"
#include "recognition/detector_processing.hpp"
#include "recognition/onnx_detector_session.hpp"
#include "runtime/onnx_runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace detail = tavrin::tavrin_anpr_d_v17::detail;

// The output rows of a busy scene: 50 candidates, all above the threshold, many overlapping.
tavrin::FloatTensor busy_output() {
  tavrin::FloatTensor output{{1, 50, 5}, {}};
  for (int i = 0; i < 50; ++i) {
    const float cx = 0.1F + 0.016F * static_cast<float>(i);
    output.values.insert(output.values.end(),
                         {cx, 0.5F, 0.06F, 0.03F, 0.3F + 0.01F * static_cast<float>(i % 60)});
  }
  return output;
}

template <typename Work>
double time_ms(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process, so that work spread over other threads would show (run with
// OPENBLAS_NUM_THREADS=1, or the idle threads of the BLAS that OpenCV loads add theirs).
template <typename Work>
double process_cpu_ms(Work&& work) {
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) try {
  const std::filesystem::path model = argc > 1 ? argv[1]
                                               : std::filesystem::path(TAVRIN_SOURCE_DIR) /
                                                     "models" / "tavrin_anpr_d_v17_640p_fp32.dat";
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 50;
  std::ifstream in(model, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read the model %s\n", model.c_str());
    return 2;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The detector's own session (the runtime's defaults), and the threads it starts.
  (void)tavrin::onnxruntime::environment();
  const int threads_before = tavrin::bench::process_threads();
  const detail::OnnxDetectorSession session(bytes, {"CPUExecutionProvider"});
  const int default_threads = tavrin::bench::process_threads() - threads_before + 1;
  // For comparison only: the same model on one intra-op thread (the one-core figure), and at
  // the defaults but with worker threads that sleep right after a run.
  tavrin::bench::BenchSession one_thread(bytes, 1);
  tavrin::bench::BenchSession no_spinning(bytes, 0, false);

  const cv::Mat picture = tavrin::bench::bench_scene(1280, 720);
  const tavrin::FloatTensor input = detail::make_input_tensor(picture, 640);
  const tavrin::FloatTensor output = session.run(input);
  const tavrin::FloatTensor busy = busy_output();

  std::size_t sink = 0;
  // detector() refills the tensor of its previous call, as here.
  tavrin::FloatTensor refilled;
  const auto pre = [&] {
    detail::make_input_tensor(picture, 640, refilled);
    sink += refilled.values.size();
  };
  const auto post = [&] {
    sink += detail::decode_detections(output, 720, 1280, 0.25F, 0.5F).size();
    sink += detail::decode_detections(busy, 720, 1280, 0.25F, 0.5F).size();
  };
  const auto run = [&] { sink += session.run(input).values.size(); };
  const auto one_thread_run = [&] { sink += one_thread.run(input.values, input.shape); };
  const auto quiet_run = [&] { sink += no_spinning.run(input.values, input.shape); };
  for (int i = 0; i < 3; ++i) {  // warm-up
    run();
    one_thread_run();
    quiet_run();
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("model:           %s\n", model.c_str());
  std::printf("machine:         %u hardware threads (%d allowed), load average %.2f %.2f %.2f\n",
              std::thread::hardware_concurrency(), tavrin::bench::allowed_cpus(), load[0], load[1],
              load[2]);
  std::printf(
      "runtime:         ONNX Runtime %s, %d intra-op threads by default, 1 in the "
      "one-thread session\n",
      tavrin::onnxruntime::runtime_version().c_str(), default_threads);
  std::printf("rounds:          %d per figure (medians)\n", rounds);
  // Each step on its own, many times in a row.
  std::vector<double> pre_ms;
  std::vector<double> pre_cpu_ms;
  std::vector<double> post_ms;
  std::vector<double> run_ms;
  std::vector<double> one_thread_ms;
  for (int i = 0; i < rounds; ++i) pre_ms.push_back(time_ms(pre));
  for (int i = 0; i < rounds; ++i) pre_cpu_ms.push_back(process_cpu_ms(pre));
  for (int i = 0; i < rounds; ++i) post_ms.push_back(time_ms(post));
  for (int i = 0; i < rounds; ++i) run_ms.push_back(time_ms(run));
  for (int i = 0; i < rounds; ++i) one_thread_ms.push_back(time_ms(one_thread_run));
  const double own = median(pre_ms) + median(post_ms);
  std::printf("pre-processing:  %.3f ms wall, %.3f ms CPU (1280x720 -> 1x3x640x640)\n",
              median(pre_ms), median(pre_cpu_ms));
  std::printf("post-processing: %.3f ms (model output + a busy 50-row output)\n", median(post_ms));
  std::printf("model run:       %.3f ms at %d threads, %.3f ms at 1 thread (640p, CPU)\n",
              median(run_ms), default_threads, median(one_thread_ms));
  std::printf(
      "overhead ratio:  %.1f%% of the model run at %d threads, %.1f%% at 1 thread "
      "(goal: at most 10%%)\n",
      100.0 * own / median(run_ms), default_threads, 100.0 * own / median(one_thread_ms));

  // The steps in turn, as a detector call runs them: the runtime's worker threads are
  // still awake after each run and compete with the next pre-processing.
  const auto in_turn = [&](const auto& model_run, const std::string& label) {
    std::vector<double> ratio;
    std::vector<double> pre_in_turn;
    std::vector<double> run_in_turn;
    for (int i = 0; i < rounds; ++i) {
      const double p = time_ms(pre);
      const double q = time_ms(post);
      const double r = time_ms(model_run);
      pre_in_turn.push_back(p);
      run_in_turn.push_back(r);
      ratio.push_back((p + q) / r);
    }
    std::printf("%-16s %.1f%% of the model run (pre-processing %.3f ms, model run %.3f ms)\n",
                (label + ":").c_str(), 100.0 * median(ratio), median(pre_in_turn),
                median(run_in_turn));
  };
  in_turn(run, "in turn, " + std::to_string(default_threads) + " thr");
  in_turn(one_thread_run, "in turn, 1 thr");
  in_turn(quiet_run, "no spinning");
  return sink == 0 ? 1 : 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "detector_overhead_bench: %s\n", error.what());
  return 1;
}
