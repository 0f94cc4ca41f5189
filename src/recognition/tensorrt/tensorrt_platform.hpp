// The slice of TensorRT and CUDA that the TensorRT detector uses, as a small interface:
// engine from bytes, execution context, tensor binding by name, the three execution calls,
// device buffers and one stream. A build with a real TensorRT supplies an adapter through
// installed_platform(); tests supply a fake. Names follow TensorRT's Python API.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tavrin::tensorrt {

enum class Severity { kInternalError, kError, kWarning, kInfo, kVerbose };
enum class TensorIOMode { kNone, kInput, kOutput };

// What an execution or binding call answered. kUnsupported: the TensorRT in use lacks the
// call or does not take these arguments (the caller tries an older form); kRefused: the call
// exists but would not queue the work.
enum class CallResult { kQueued, kRefused, kUnsupported };

using StreamHandle = void*;
using DevicePointer = void*;

class ExecutionContext {
 public:
  virtual ~ExecutionContext() = default;
  virtual CallResult set_tensor_address(const std::string& name, DevicePointer address) = 0;
  virtual CallResult execute_async_v3(StreamHandle stream) = 0;
  virtual CallResult execute_async_v2(std::span<const DevicePointer> bindings,
                                      StreamHandle stream) = 0;
  virtual CallResult execute_async(int batch_size, std::span<const DevicePointer> bindings,
                                   StreamHandle stream) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Nothing when the TensorRT in use has no name-based tensor operations.
  [[nodiscard]] virtual std::optional<int> num_io_tensors() const = 0;
  [[nodiscard]] virtual std::string get_tensor_name(int index) const = 0;
  [[nodiscard]] virtual TensorIOMode get_tensor_mode(const std::string& name) const = 0;
  [[nodiscard]] virtual std::unique_ptr<ExecutionContext> create_execution_context() = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Null when the bytes are no engine this TensorRT can load.
  [[nodiscard]] virtual std::unique_ptr<Engine> deserialize_cuda_engine(
      std::span<const std::byte> serialized) = 0;
};

// CUDA driver operations. Each throws RuntimeError with the driver's message on failure.
class Cuda {
 public:
  virtual ~Cuda() = default;
  // Makes the device context current in the calling thread.
  virtual void make_context_current() = 0;
  [[nodiscard]] virtual DevicePointer allocate(std::size_t bytes) = 0;
  virtual void free(DevicePointer pointer) = 0;
  [[nodiscard]] virtual StreamHandle create_stream() = 0;
  virtual void destroy_stream(StreamHandle stream) = 0;
  virtual void copy_to_device_async(DevicePointer destination, const void* source,
                                    std::size_t bytes, StreamHandle stream) = 0;
  virtual void copy_to_host_async(void* destination, DevicePointer source, std::size_t bytes,
                                  StreamHandle stream) = 0;
  virtual void synchronize(StreamHandle stream) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  [[nodiscard]] virtual std::unique_ptr<Runtime> create_runtime(Severity logger_severity) = 0;
  [[nodiscard]] virtual Cuda& cuda() = 0;
};

// The TensorRT found on this machine, or null. This build carries no TensorRT adapter, so
// it is always null (and HAS_TENSORRT false).
[[nodiscard]] std::shared_ptr<Platform> installed_platform();

}  // namespace tavrin::tensorrt
