// What `read` asks of the recognition library for one image file: its plates as records.
// The real one (read_models.hpp) runs the detector and the reader; the seam keeps the
// command's printing and file writing apart from model loading.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "cli/plate_record.hpp"

namespace tavrin::cli {

class ImageRecognizer {
 public:
  virtual ~ImageRecognizer() = default;
  // The plates of one image file in the pipeline's order, without "filename". Throws
  // ValueError with the failure's message.
  [[nodiscard]] virtual std::vector<PlateRecord> process_image(
      const std::filesystem::path& image) = 0;
  // The image decoded as the pipeline decodes it (8-bit, blue-green-red), for the annotated
  // copy. Throws ValueError when it cannot be decoded.
  [[nodiscard]] virtual cv::Mat load_image(const std::filesystem::path& image) const = 0;
};

}  // namespace tavrin::cli
