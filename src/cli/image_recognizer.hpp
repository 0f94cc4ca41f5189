// What `read` asks of the recognition library: an image file decoded as the pipeline's file
// entry decodes it, and the plates of that picture as records. The real one (read_models.hpp)
// runs the detector and the reader; the seam keeps the command's printing and file writing
// apart from model loading. Each image is decoded once, for the plates and its annotated copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "cli/plate_record.hpp"
#include "recognition/image_decoding.hpp"

namespace tavrin::cli {

class ImageRecognizer {
 public:
  virtual ~ImageRecognizer() = default;
  // Called once before the first image with how many images will be recognised at once;
  // load_image and process_image are then called from that many threads.
  virtual void prepare(std::size_t in_flight) { (void)in_flight; }
  // The decoded image (8-bit, blue-green-red) and whether its data was damaged. Throws
  // ValueError "Failed to load image" (with a reason for refused files).
  [[nodiscard]] virtual DecodedImage load_image(const std::filesystem::path& image) const = 0;
  // The plates of one decoded image in the pipeline's order, without "filename". Throws
  // ValueError with the failure's message.
  [[nodiscard]] virtual std::vector<PlateRecord> process_image(const cv::Mat& bgr) = 0;
};

}  // namespace tavrin::cli
