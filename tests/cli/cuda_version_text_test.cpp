// The CUDA version text read from the CUDA runtime library found through LD_LIBRARY_PATH
// (a stub reporting 12040 here, set by the test's environment).
#include <gtest/gtest.h>

#include "cli/runtime_probe.hpp"

namespace tavrin::cli {
namespace {

TEST(CudaVersionText, ReadsTheRuntimeLibrarysVersion) {
  EXPECT_EQ(cuda_version_text(), " (CUDA 12.4)");
}

}  // namespace
}  // namespace tavrin::cli
