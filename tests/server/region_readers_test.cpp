// Per-region readers over one loaded model: every request is read with its own region.
#include "server/state/region_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "server/state/model_management.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"

namespace tavrin::server {
namespace {

using testing::RegionEchoReader;

class RegionReaders : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_server_state(); }
  void TearDown() override { testing::reset_server_state(); }

  std::shared_ptr<const RegionEchoReader> load(const std::string& code) {
    auto loaded = std::make_shared<const RegionEchoReader>(code);
    state().ocr.store(ServerReader::over(loaded));
    return loaded;
  }
  const cv::Mat picture_{4, 4, CV_8UC3, cv::Scalar(0, 0, 0)};
};

// 8 threads alternating "kr" and "eup" on the one loaded model (thread sanitizer too).
TEST_F(RegionReaders, EachReadHasItsOwnRegion) {
  const auto loaded = load("univ");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const bool korean = (t + i) % 2 == 0;
        const auto reader = get_ocr_for_region(korean ? "kr" : "eup");
        if (reader->predict(picture_).text != (korean ? "korea" : "euplus")) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(loaded->counters()->made, 3);  // "univ", then one reader per other code
  EXPECT_EQ(state().ocr.load()->current_region(), "univ");  // the shared one never moved
}

TEST_F(RegionReaders, OwnCodeOrNoRegionNeedsNoResolution) {
  const auto loaded = load("korea");
  const auto shared = state().ocr.load();
  EXPECT_EQ(get_ocr_for_region(std::nullopt), shared);
  EXPECT_EQ(get_ocr_for_region(""), shared);
  EXPECT_EQ(get_ocr_for_region("  KOREA "), shared);
  EXPECT_EQ(loaded->counters()->resolutions, 0);

  EXPECT_EQ(get_ocr_for_region("kr")->current_region(), "korea");  // an alias resolves...
  EXPECT_EQ(loaded->counters()->resolutions, 1);
  EXPECT_EQ(loaded->counters()->made, 1);  // ...to the shared reader itself
  EXPECT_EQ(get_ocr_for_region("narnia")->current_region(), "univ");  // the fall-back
}

TEST_F(RegionReaders, RegionWithoutReaderFails) {
  EXPECT_EQ(get_ocr_for_region(""), nullptr);
  EXPECT_THROW((void)get_ocr_for_region("kr"), RuntimeError);
}

TEST_F(RegionReaders, ReadersStayWithTheirModel) {
  load("univ");
  const auto old_korean = get_ocr_for_region("kr");
  const auto fresh = load("univ");  // a reload: a new model and a new family
  const auto new_korean = get_ocr_for_region("kr");
  EXPECT_NE(old_korean, new_korean);
  EXPECT_EQ(fresh->counters()->made, 2);
  EXPECT_EQ(old_korean->predict(picture_).text, "korea");  // still usable by its request
}

}  // namespace
}  // namespace tavrin::server
