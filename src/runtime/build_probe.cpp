/*
 * Runs the probe and folds a failure to start it into an ordinary run outcome.
 */
#include "runtime/build_probe.hpp"

#include <chrono>

namespace tavrin::onnxruntime {

process::RunOutcome run_build_probe(const std::filesystem::path& probe_program,
                                    const std::filesystem::path& build_dir) {
  constexpr auto kProbeLimit = std::chrono::minutes(10);
  try {
    return process::run_to_end(probe_program, {"tavrin-ort-probe", "--lib", build_dir.string()},
                               kProbeLimit);
  } catch (const std::exception& error) {
    // The shell's code for a command not found; the probe itself returns 0, 1 or 2.
    return {127, "", error.what()};
  }
}

}  // namespace tavrin::onnxruntime
