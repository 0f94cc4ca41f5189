/*
 * Checks that the shipped ONNX Runtime library loads with its CPU provider, and that the library
 * path is fixed from then on.
 */
#include "runtime/onnx_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.hpp"

namespace tavrin::onnxruntime {
namespace {

TEST(OnnxRuntime, LoadsTheShippedCopyAndListsTheCpuProvider) {
  Ort::Env& env = environment();
  (void)env;
  EXPECT_EQ(library_path().filename(), "libonnxruntime.so");
  const auto providers = available_providers();
  EXPECT_NE(std::find(providers.begin(), providers.end(), "CPUExecutionProvider"), providers.end());
  EXPECT_EQ(runtime_version(), "1.29.0");
}

TEST(OnnxRuntime, RefusesToSwitchLibraryOnceLoaded) {
  // Loads explicitly, so the test holds whether or not the other one ran earlier in the process.
  ensure_loaded();
  EXPECT_NO_THROW(set_library_path(library_path()));
  EXPECT_THROW(set_library_path("/elsewhere/libonnxruntime.so"), RuntimeError);
}

}  // namespace
}  // namespace tavrin::onnxruntime
