// Benchmark-only ONNX Runtime sessions with a chosen intra-op thread count, beside the
// library's own sessions (which keep the runtime's defaults), and how many threads a session
// starts. ONNX Runtime pins its default worker threads to cores itself, ignoring the process's
// affinity (taskset), so a one-core figure needs a one-thread session, not taskset.
//
//   tavrin::bench::BenchSession one_thread(model_bytes, 1);
//   one_thread.run(input, {1, 3, 640, 640});
#pragma once

#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/float_tensor.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::bench {

// The threads of this process now (Linux: /proc/self/task).
inline int process_threads() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The processors this process may run on (taskset).
inline int allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

class BenchSession {
 public:
  // intra_op_threads 0 keeps the runtime's default; spinning false lets the worker threads
  // sleep right after a run.
  BenchSession(std::string_view model, int intra_op_threads, bool spinning = true) {
    // The runtime and its environment first: the options need the API, and the environment's
    // own threads must not count as the session's.
    Ort::Env& env = onnxruntime::environment();
    Ort::SessionOptions options;
    if (intra_op_threads > 0) {
      options.SetIntraOpNumThreads(intra_op_threads);
      options.SetInterOpNumThreads(1);
    }
    if (!spinning) options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    const int before = process_threads();
    session_ = Ort::Session(env, model.data(), model.size(), options);
    started_ = process_threads() - before;
    Ort::AllocatorWithDefaultOptions allocator;
    input_name_ = session_.GetInputNameAllocated(0, allocator).get();
    output_name_ = session_.GetOutputNameAllocated(0, allocator).get();
  }

  // Runs the model once; returns the number of output values.
  std::size_t run(std::span<const float> input, std::span<const std::int64_t> shape) {
    return outputs(input, shape).front().GetTensorTypeAndShapeInfo().GetElementCount();
  }

  // Runs the model once; returns its first output (float).
  FloatTensor run_tensor(std::span<const float> input, std::span<const std::int64_t> shape) {
    const auto values = outputs(input, shape);
    const auto info = values.front().GetTensorTypeAndShapeInfo();
    const float* data = values.front().GetTensorData<float>();
    return {info.GetShape(), {data, data + info.GetElementCount()}};
  }

  // The intra-op threads of a run: the workers the session started and the calling thread.
  [[nodiscard]] int intra_op_threads() const { return started_ + 1; }

 private:
  std::vector<Ort::Value> outputs(std::span<const float> input,
                                  std::span<const std::int64_t> shape) {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    auto tensor = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.data()),
                                                  input.size(), shape.data(), shape.size());
    const char* in = input_name_.c_str();
    const char* out = output_name_.c_str();
    return session_.Run(Ort::RunOptions{nullptr}, &in, &tensor, 1, &out, 1);
  }

  Ort::Session session_{nullptr};
  std::string input_name_;
  std::string output_name_;
  int started_ = 0;
};

}  // namespace tavrin::bench
