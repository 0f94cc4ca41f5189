// The recognition behind `read`: the detector and the reader the options name, built once
// for the run on first use (after the first image that decodes), and the one-call pipeline
// over each decoded image.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

#include "cli/image_recognizer.hpp"
#include "cli/parsed_args.hpp"
#include "cli/plate_record.hpp"

namespace tavrin {
class tv_anpr_detector_v17_base;
class tv_anpr_ocr_v17_base;
}  // namespace tavrin

namespace tavrin::cli {

class ReadModels final : public ImageRecognizer {
 public:
  // Keeps the options; loads nothing yet.
  explicit ReadModels(ReadArgs args);
  ~ReadModels() override;
  ReadModels(const ReadModels&) = delete;
  ReadModels& operator=(const ReadModels&) = delete;

  // Sizes the model runtime's one thread pool for `in_flight` images at once: the usable
  // CPUs shared out among them (one thread each when there are as many images as CPUs), and
  // OpenCV's own threads likewise. Does nothing once the runtime's environment exists.
  void prepare(std::size_t in_flight) override;

  // Decodes the file as the pipeline's file entry does. Throws ValueError.
  [[nodiscard]] DecodedImage load_image(const std::filesystem::path& image) const override;

  // Maps the region, builds the detector and the reader (at once) unless built before (a
  // failed build is tried again with the next image, so each image reports the failure; the
  // detector's failure is reported when both fail), and runs
  // the pipeline. Throws ValueError with the failure's message, or "Failed to process
  // image." when that is empty. Thread-safe.
  [[nodiscard]] std::vector<PlateRecord> process_image(const cv::Mat& bgr) override;

 private:
  // The models, built by the first caller; later callers wait for that build.
  void build_models();

  ReadArgs args_;
  std::mutex build_mutex_;
  std::unique_ptr<tv_anpr_detector_v17_base> detector_;
  std::unique_ptr<tv_anpr_ocr_v17_base> reader_;
};

}  // namespace tavrin::cli
