// The server's shared plate reader and its readers for other regions. A region is never
// switched in place: each region code the model resolves gets its own reader over the one
// loaded model, made once under a lock and kept for as long as the model, so a request is
// always read with the region it asked for, whatever other requests ask for meanwhile.
//
//   auto reader = ServerReader::over(loaded);       // after a model load
//   auto korean = reader->for_region("kr");         // the "korea" reader, same model
//   auto result = pipeline(*detector, *korean, bgr, nullptr);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/state/recognition_providers.hpp"

namespace tavrin::server {

class ServerReader final : public PipelineReader,
                           public std::enable_shared_from_this<ServerReader> {
 public:
  // The shared reader of a freshly loaded model; `loaded` starts its region family.
  [[nodiscard]] static std::shared_ptr<const ServerReader> over(
      std::shared_ptr<const RegionReader> loaded);

  [[nodiscard]] PipelineReading predict(const cv::Mat& bgr) const override;
  [[nodiscard]] std::vector<PipelineReading> predict(
      const std::vector<cv::Mat>& bgr_batch) const override;
  [[nodiscard]] std::string class_name() const override;

  // The internal region code of this reader ("korea", "euplus", "univ").
  [[nodiscard]] std::string current_region() const;
  // The model's region codes, sorted, then "univ". May throw.
  [[nodiscard]] std::vector<std::string> available_regions() const;

  // The reader for `region` (any name, alias or code) over the same model: this reader when
  // the region, lower-cased and trimmed, is its own code or resolves to it; otherwise the
  // family's reader for the resolved code, made on first use. Throws what the reader's region
  // resolution throws. Thread-safe.
  [[nodiscard]] std::shared_ptr<const ServerReader> for_region(const std::string& region) const;

  // Use `over`; public for make_shared.
  struct Family;
  ServerReader(std::shared_ptr<const RegionReader> reader, std::shared_ptr<Family> family);

 private:
  std::shared_ptr<const RegionReader> reader_;
  std::shared_ptr<Family> family_;
};

// The readers of one loaded model by region code (at most one per code the model knows).
struct ServerReader::Family {
  std::mutex mutex;  // serialises making a region's reader
  std::map<std::string, std::shared_ptr<const RegionReader>> by_code;
};

}  // namespace tavrin::server
