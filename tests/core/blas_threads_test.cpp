// The BLAS pool that OpenCV's LAPACK brings along is stopped, and linear algebra still works.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>

#include "core/blas_threads.hpp"

namespace tavrin {
namespace {

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(BlasThreads, TheProcessKeepsOnlyItsOwnThreadAndSolvesStillWork) {
  ASSERT_EQ(std::getenv("OPENBLAS_NUM_THREADS"), nullptr) << "the test needs the default pool";
  const bool openblas = ::dlsym(RTLD_DEFAULT, "blas_thread_shutdown_") != nullptr;
  const std::size_t before = thread_count();
  stop_blas_threads();
  EXPECT_EQ(thread_count(), 1U) << "threads before: " << before << ", OpenBLAS: " << openblas;
  stop_blas_threads();  // a second call finds nothing to stop

  const cv::Matx33d system(4, 1, 0, 1, 3, 1, 0, 1, 2);
  const cv::Vec3d wanted(1, -2, 3);
  cv::Mat solved;
  ASSERT_TRUE(cv::solve(cv::Mat(system), cv::Mat(system * wanted), solved, cv::DECOMP_SVD));
  EXPECT_NEAR(cv::norm(solved, cv::Mat(wanted)), 0.0, 1e-9);
  EXPECT_EQ(thread_count(), 1U) << "the solve started a pool again";
}

}  // namespace
}  // namespace tavrin
