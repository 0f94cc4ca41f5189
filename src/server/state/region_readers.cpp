/*
 * Serves several regions from one loaded model by giving each region code its own reader. The
 * wrappers made from one load share a family, whose map of readers is filled on demand under its
 * mutex, and predictions pass straight to the wrapped reader.
 */
#include "server/state/region_readers.hpp"

#include <utility>

#include "recognition/name_folding.hpp"

namespace tavrin::server {

std::shared_ptr<const ServerReader> ServerReader::over(std::shared_ptr<const RegionReader> loaded) {
  auto family = std::make_shared<Family>();
  // Seeding the map lets a sibling switch back to the starting region without making a second
  // reader. This must come before loaded is moved away.
  family->by_code.emplace(loaded->current_region(), loaded);
  return std::make_shared<const ServerReader>(std::move(loaded), std::move(family));
}

ServerReader::ServerReader(std::shared_ptr<const RegionReader> reader,
                           std::shared_ptr<Family> family)
    : reader_(std::move(reader)), family_(std::move(family)) {}

PipelineReading ServerReader::predict(const cv::Mat& bgr) const { return reader_->predict(bgr); }

std::vector<PipelineReading> ServerReader::predict(const std::vector<cv::Mat>& bgr_batch) const {
  return reader_->predict(bgr_batch);
}

std::string ServerReader::class_name() const { return reader_->class_name(); }

std::string ServerReader::current_region() const { return reader_->current_region(); }

std::vector<std::string> ServerReader::available_regions() const {
  return reader_->available_regions();
}

std::shared_ptr<const ServerReader> ServerReader::for_region(const std::string& region) const {
  const std::string own = reader_->current_region();
  // With "korea" in force, " Korea " returns here without a resolution; an alias such as "kr" is
  // caught after it, by the comparison of codes below.
  if (regions::strip_whitespace(regions::full_lower_case(region)) == own) {
    return shared_from_this();
  }
  const std::string code = reader_->resolve_region(region);
  if (code == own) return shared_from_this();

  std::shared_ptr<const RegionReader> sibling;
  {
    const std::lock_guard lock(family_->mutex);
    // If with_region throws, the empty slot stays in the map, so the test is on the pointer and
    // the next call tries again.
    auto& slot = family_->by_code[code];
    if (!slot) slot = reader_->with_region(code);
    sibling = slot;
  }
  return std::make_shared<const ServerReader>(std::move(sibling), family_);
}

}  // namespace tavrin::server
