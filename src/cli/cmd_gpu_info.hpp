// `tv-anpr gpu-info`: the package and OpenCV versions, which execution back-ends (CPU,
// CUDA, DirectML, TensorRT) the runtime loaded by this program offers, and tips. It changes
// nothing; a runtime that cannot be loaded is reported, not fatal.
#pragma once

#include <ostream>

namespace tavrin::cli {

void cmd_gpu_info(std::ostream& out);

}  // namespace tavrin::cli
