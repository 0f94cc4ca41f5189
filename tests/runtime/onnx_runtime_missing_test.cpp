// Runs in its own process: the runtime can be loaded only once per process.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::onnxruntime {
namespace {

TEST(OnnxRuntime, MissingLibraryGivesAnErrorNamingThePath) {
  set_library_path("/nonexistent/runtime/libonnxruntime.so");
  try {
    ensure_loaded();
    FAIL() << "loading a missing library succeeded";
  } catch (const RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/runtime/libonnxruntime.so"),
              std::string::npos)
        << error.what();
  }
  // The error leaves the loader usable: another path can still be chosen.
  EXPECT_NO_THROW(set_library_path("/another/libonnxruntime.so"));
}

}  // namespace
}  // namespace tavrin::onnxruntime
