#include "recognition/tensorrt/tensorrt_platform.hpp"

namespace tavrin::tensorrt {

std::shared_ptr<Platform> installed_platform() {
  // No TensorRT adapter is built: TensorRT and CUDA are not part of this toolchain.
  return nullptr;
}

}  // namespace tavrin::tensorrt
