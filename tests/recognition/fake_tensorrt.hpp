// A fake TensorRT and CUDA for the tests of the TensorRT detector: "device" memory is host
// memory with bounds checks, the stream runs work at once, and the engine writes fixed rows.
// It records which calls were made, and how many runs overlapped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recognition/tensorrt/tensorrt_platform.hpp"

namespace tavrin::testing {

// FakeRuntime accepts any serialized engine that starts with these bytes, so a test can append
// what it likes after them.
inline const std::string kFakeEngineMagic = "FAKE-TRT-ENGINE\n";

struct FakeTensorRtSettings {
  // The newest execution call the fake TensorRT offers: 3 (with name-based binding), 2, 1,
  // or 0 for none at all.
  int api_version = 3;
  // Makes a run return kRefused after its call has been logged.
  bool refuse_inference = false;
  // Makes allocate throw for a request of exactly 1000 bytes, the size of 250 floats, while
  // requests of other sizes still succeed.
  bool fail_output_allocation = false;
  std::vector<float> rows;  // written to the output buffer, at most 250 values
  // How long each run sleeps while it is counted as active. A longer time makes overlapping runs
  // show up reliably.
  std::chrono::milliseconds run_time{0};
};

// Shared record of what the fake saw.
struct FakeTensorRtLog {
  // Guards the call list, the allocation map and the input sum. The atomic members are used
  // without it.
  std::mutex mutex;
  std::vector<std::string> calls;
  // Start address and size of each block from FakeCuda::allocate that has not been freed. Entries
  // left at the end of a test are leaks.
  std::map<const void*, std::size_t> live_allocations;
  std::atomic<int> active_runs{0};
  // The highest value active_runs has reached. It stays at 1 when the detector runs its inferences
  // one after another.
  std::atomic<int> most_concurrent_runs{0};
  std::atomic<bool> out_of_bounds{false};
  double last_input_sum = 0.0;

  void add(const std::string& call) {
    const std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  // Matches the whole text, so a binding is found as "set_tensor_address images" and not by the
  // call name alone.
  bool saw(const std::string& call) {
    const std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // Bytes available from `pointer` inside one live allocation.
  std::size_t room(const void* pointer) {
    // The mutex is not recursive, so callers must not hold it when they ask for room.
    const std::lock_guard lock(mutex);
    for (const auto& [start, size] : live_allocations) {
      const auto* begin = static_cast<const std::byte*>(start);
      const auto* p = static_cast<const std::byte*>(pointer);
      // Pointers into the middle of a block count too: 400 bytes into a 1000-byte block leaves
      // 600. One at the very end, or in no live block, gives 0.
      if (p >= begin && p < begin + size) return static_cast<std::size_t>(begin + size - p);
    }
    return 0;
  }
};

// Stands in for one execution context. Calls newer than the chosen API version return kUnsupported
// and are not logged, which lets a test drive the detector down to an older call.
class FakeContext final : public tensorrt::ExecutionContext {
 public:
  FakeContext(const FakeTensorRtSettings& settings, FakeTensorRtLog& log)
      : settings_(settings), log_(log) {}

  tensorrt::CallResult set_tensor_address(const std::string& name, void* address) override {
    if (settings_.api_version < 3) return tensorrt::CallResult::kUnsupported;
    (name == "images" ? input_ : output_) = address;
    log_.add("set_tensor_address " + name);
    return tensorrt::CallResult::kQueued;
  }
  tensorrt::CallResult execute_async_v3(tensorrt::StreamHandle) override {
    if (settings_.api_version < 3) return tensorrt::CallResult::kUnsupported;
    return run("execute_async_v3", input_, output_);
  }
  tensorrt::CallResult execute_async_v2(std::span<void* const> bindings,
                                        tensorrt::StreamHandle) override {
    if (settings_.api_version < 2) return tensorrt::CallResult::kUnsupported;
    // The older calls carry no names, so the caller must pass the input first and the output
    // second.
    return run("execute_async_v2", bindings[0], bindings[1]);
  }
  tensorrt::CallResult execute_async(int batch_size, std::span<void* const> bindings,
                                     tensorrt::StreamHandle) override {
    if (settings_.api_version < 1 || batch_size != 1) return tensorrt::CallResult::kUnsupported;
    return run("execute_async", bindings[0], bindings[1]);
  }

 private:
  // Shared body of the three execution calls. The work is finished before it returns, although the
  // result says kQueued.
  tensorrt::CallResult run(const std::string& call, void* input, void* output) {
    log_.add(call);
    // Refusing before the counter goes up means this early return needs no matching decrement.
    if (settings_.refuse_inference) return tensorrt::CallResult::kRefused;
    const int active = ++log_.active_runs;
    int most = log_.most_concurrent_runs.load();
    // A failed exchange reloads `most`, so the loop ends once this run's count is stored or
    // another thread has stored one at least as high.
    while (active > most && !log_.most_concurrent_runs.compare_exchange_weak(most, active)) {
    }
    if (settings_.run_time.count() > 0) std::this_thread::sleep_for(settings_.run_time);
    // Sums from the input address to the end of its block, so a test can tell that the picture
    // data arrived. An unknown address has no room, and nothing is read.
    const std::size_t values = log_.room(input) / sizeof(float);
    double sum = 0.0;
    for (std::size_t i = 0; i < values; ++i) sum += static_cast<const float*>(input)[i];
    {
      const std::lock_guard lock(log_.mutex);
      log_.last_input_sum = sum;
    }
    const std::size_t bytes = settings_.rows.size() * sizeof(float);
    // An output too small for the rows is flagged and left untouched, and the run still reports
    // kQueued. Tests have to look at out_of_bounds themselves.
    if (bytes > log_.room(output)) {
      log_.out_of_bounds = true;
    } else {
      std::memcpy(output, settings_.rows.data(), bytes);
    }
    --log_.active_runs;
    return tensorrt::CallResult::kQueued;
  }

  const FakeTensorRtSettings& settings_;
  FakeTensorRtLog& log_;
  void* input_ = nullptr;
  void* output_ = nullptr;
};

class FakeEngine final : public tensorrt::Engine {
 public:
  FakeEngine(const FakeTensorRtSettings& settings, FakeTensorRtLog& log)
      : settings_(settings), log_(log) {}
  std::optional<int> num_io_tensors() const override {
    // Without a tensor count, name-based binding cannot be discovered, which matches the contexts
    // that reject set_tensor_address below version 3.
    if (settings_.api_version < 3) return std::nullopt;
    return 2;
  }
  std::string get_tensor_name(int index) const override {
    return index == 0 ? "images" : "detections";
  }
  tensorrt::TensorIOMode get_tensor_mode(const std::string& name) const override {
    return name == "images" ? tensorrt::TensorIOMode::kInput : tensorrt::TensorIOMode::kOutput;
  }
  std::unique_ptr<tensorrt::ExecutionContext> create_execution_context() override {
    // The context gets references to the platform's settings and log, so later changes to the
    // settings also reach contexts that already exist.
    return std::make_unique<FakeContext>(settings_, log_);
  }

 private:
  const FakeTensorRtSettings& settings_;
  FakeTensorRtLog& log_;
};

class FakeRuntime final : public tensorrt::Runtime {
 public:
  FakeRuntime(const FakeTensorRtSettings& settings, FakeTensorRtLog& log)
      : settings_(settings), log_(log) {}
  std::unique_ptr<tensorrt::Engine> deserialize_cuda_engine(
      std::span<const std::byte> serialized) override {
    const std::string bytes(reinterpret_cast<const char*>(serialized.data()), serialized.size());
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. Other data gives a null engine.
    if (bytes.rfind(kFakeEngineMagic, 0) != 0) return nullptr;
    return std::make_unique<FakeEngine>(settings_, log_);
  }

 private:
  const FakeTensorRtSettings& settings_;
  FakeTensorRtLog& log_;
};

class FakeCuda final : public tensorrt::Cuda {
 public:
  FakeCuda(const FakeTensorRtSettings& settings, FakeTensorRtLog& log)
      : settings_(settings), log_(log) {}
  void make_context_current() override {}
  void* allocate(std::size_t bytes) override {
    // The size is what singles out the output buffer here: 250 floats of 4 bytes.
    if (settings_.fail_output_allocation && bytes == 1000) {
      throw std::runtime_error("out of device memory");
    }
    void* pointer = ::operator new(bytes);
    const std::lock_guard lock(log_.mutex);
    log_.live_allocations[pointer] = bytes;
    return pointer;
  }
  void free(void* pointer) override {
    {
      const std::lock_guard lock(log_.mutex);
      // The entry goes before the memory is released. The other way round, another thread could be
      // given the same address and have its new entry erased.
      log_.live_allocations.erase(pointer);
    }
    ::operator delete(pointer);
  }
  // Each call returns the same non-null handle, which belongs to this object. Destroying it is
  // only logged.
  tensorrt::StreamHandle create_stream() override { return &stream_; }
  void destroy_stream(tensorrt::StreamHandle) override { log_.add("destroy_stream"); }
  void copy_to_device_async(void* destination, const void* source, std::size_t bytes,
                            tensorrt::StreamHandle) override {
    // Only the device side can be checked, since host buffers are not in the allocation map. A
    // copy that does not fit is skipped whole and flagged.
    if (bytes > log_.room(destination)) {
      log_.out_of_bounds = true;
      return;
    }
    std::memcpy(destination, source, bytes);
  }
  void copy_to_host_async(void* destination, void* source, std::size_t bytes,
                          tensorrt::StreamHandle) override {
    if (bytes > log_.room(source)) {
      log_.out_of_bounds = true;
      return;
    }
    std::memcpy(destination, source, bytes);
  }
  // Copies and runs are already complete by now, so there is nothing to wait for. The log entry
  // shows that the detector did ask.
  void synchronize(tensorrt::StreamHandle) override { log_.add("synchronize"); }

 private:
  const FakeTensorRtSettings& settings_;
  FakeTensorRtLog& log_;
  int stream_ = 0;
};

// Owns the settings and the log that the runtime, engines, contexts and CUDA fake refer to, so it
// must outlive all of them. The mutex and atomics in the log make it impossible to copy, which
// keeps those references valid.
class FakePlatform final : public tensorrt::Platform {
 public:
  explicit FakePlatform(FakeTensorRtSettings settings)
      : settings_(std::move(settings)), cuda_(settings_, log_) {}
  std::unique_ptr<tensorrt::Runtime> create_runtime(tensorrt::Severity severity) override {
    log_.add(severity == tensorrt::Severity::kWarning ? "runtime WARNING" : "runtime other");
    return std::make_unique<FakeRuntime>(settings_, log_);
  }
  tensorrt::Cuda& cuda() override { return cuda_; }
  FakeTensorRtLog& log() { return log_; }
  FakeTensorRtSettings& settings() { return settings_; }

 private:
  FakeTensorRtSettings settings_;
  FakeTensorRtLog log_;
  // Declared last so that it is destroyed first, while the settings and the log it refers to still
  // exist.
  FakeCuda cuda_;
};

}  // namespace tavrin::testing
