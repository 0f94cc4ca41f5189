// Runs the probe program (tavrin-ort-probe) of an installation on one runtime build folder,
// in a process of its own: a build that crashes or hangs while loading harms nothing else.
#pragma once

#include <filesystem>

#include "core/child_process.hpp"

namespace tavrin::onnxruntime {

// `probe_program --lib build_dir`, run to its end (at most 10 minutes: a first CUDA load can
// be slow). A probe program that cannot be started gives exit code 127 and the reason on
// its error output.
[[nodiscard]] process::RunOutcome run_build_probe(const std::filesystem::path& probe_program,
                                                  const std::filesystem::path& build_dir);

}  // namespace tavrin::onnxruntime
