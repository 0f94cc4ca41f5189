// The stage for process_image tests: a real store and results folder in a temporary home,
// a detector with fixed boxes and a reader with scripted readings in the server state, a
// capture of the log, and encoded test pictures.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "recognition/image_files.hpp"
#include "server/state/region_readers.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "store/anpr_database.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// A reader that gives its readings in call order, round and round ("" and 0 when it has
// none), whatever the region.
class ScriptedRegionReader final : public server::RegionReader {
 public:
  explicit ScriptedRegionReader(std::vector<PipelineReading> readings)
      : readings_(std::move(readings)) {}
  PipelineReading predict(const cv::Mat&) const override {
    if (readings_.empty()) return {"", 0};
    return readings_[next_++ % readings_.size()];
  }
  std::vector<PipelineReading> predict(const std::vector<cv::Mat>& batch) const override {
    std::vector<PipelineReading> out;
    for (const auto& picture : batch) out.push_back(predict(picture));
    return out;
  }
  std::string class_name() const override { return "tv_anpr_ocr_v17"; }
  std::string current_region() const override { return "univ"; }
  std::vector<std::string> available_regions() const override { return {"univ"}; }
  std::string resolve_region(const std::string&) const override { return "univ"; }
  std::unique_ptr<server::RegionReader> with_region(const std::string&) const override {
    return std::make_unique<ScriptedRegionReader>(readings_);
  }

 private:
  std::vector<PipelineReading> readings_;
  mutable std::atomic<std::size_t> next_{0};
};

// An encoded picture of one colour (blue, green, red), PNG unless another extension is given.
inline std::string picture_bytes(int width, int height, cv::Scalar bgr = {40, 90, 160},
                                 const std::string& extension = ".png") {
  std::vector<unsigned char> bytes;
  cv::imencode(extension, cv::Mat(height, width, CV_8UC3, bgr), bytes);
  return {bytes.begin(), bytes.end()};
}

class PipelineStage : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_server_state();
    std::filesystem::create_directory(results_dir());
    server::state().results_dir.set(results_dir());
    server::state().db.store(db_);
    load_models({});
  }
  void TearDown() override { reset_server_state(); }

  // From now on the detector finds `boxes` (score 0.9) and the reader reads `readings`.
  static void load_models(const std::vector<std::array<int, 4>>& boxes,
                          std::vector<PipelineReading> readings = {}) {
    std::vector<PipelineDetection> detections;
    for (const auto& box : boxes) {
      detections.push_back({{double(box[0]), double(box[1]), double(box[2]), double(box[3])}, 0.9});
    }
    server::state().detector.store(std::make_shared<const FixedDetector>(detections));
    server::state().ocr.store(
        server::ServerReader::over(std::make_shared<const ScriptedRegionReader>(readings)));
  }

  [[nodiscard]] std::filesystem::path results_dir() const { return home_.path() / "results"; }
  [[nodiscard]] std::filesystem::path images_dir() const { return results_dir() / "images"; }
  [[nodiscard]] std::size_t stored_rows() const { return db_->get_history(1000).size(); }

  TempDir home_{"tavrin-pipeline", fast_scratch_root()};
  std::shared_ptr<ANPRDatabase> db_ =
      std::make_shared<ANPRDatabase>(home_.path() / "server_history.db");
  CapturedLog log_;
};

}  // namespace tavrin::testing
