// `tv-anpr gpu-setup [cuda|gpu|directml|cpu]`: switches the ONNX Runtime build that every
// program loads. A new build is staged, proven to load in a fresh probe process, and only
// then made active; a failure or an interrupt before that keeps the previous build active.
#pragma once

#include <ostream>
#include <string>

namespace tavrin::cli {

// True when the wanted build is in place (also when it already was); false on a failure,
// which the caller turns into exit status 1.
[[nodiscard]] bool cmd_gpu_setup(const std::string& gpu_target, std::ostream& out);

}  // namespace tavrin::cli
