/*
 * Runs plate recognition over decoded images with one detector and one reader that all calls
 * share. prepare has to come before the first build, because the pool size is fixed once the
 * runtime is set up. process_image builds what is still missing, runs the pipeline and turns its
 * plates into records with scaled confidences.
 */
#include "cli/read_models.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <opencv2/core/utility.hpp>
#include <string>
#include <utility>

#include "core/errors.hpp"
#include "core/usable_cpus.hpp"
#include "recognition/detector_factory.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_entry.hpp"
#include "recognition/reader_v17.hpp"
#include "recognition/region_alias_table.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::cli {
namespace {

PlateRecord record_of(const PlateResult& plate) {
  PlateRecord record;
  record.ocr_text = plate.ocr;
  record.ocr_conf = scaled_confidence(plate.ocr_conf);
  record.bbox.assign(plate.ltrb.begin(), plate.ltrb.end());
  record.bbox_conf = scaled_confidence(plate.ltrb_conf);
  return record;
}

}  // namespace

ReadModels::ReadModels(ReadArgs args) : args_(std::move(args)) {}

ReadModels::~ReadModels() = default;

void ReadModels::prepare(std::size_t in_flight) {
  // 16 usable CPUs and 4 images give 4 threads; 4 CPUs and 8 images divide to 0, which is raised
  // to 1. The inner max keeps an in_flight of 0 from dividing by zero.
  const int threads =
      std::max(1, usable_cpu_count() / static_cast<int>(std::max<std::size_t>(1, in_flight)));
  if (!onnxruntime::global_thread_pool_size()) {
    try {
      onnxruntime::use_global_thread_pools(threads);
    } catch (const RuntimeError&) {
      // The runtime was set up before (a host embedding the command): its pools stay.
    }
  }
  if (in_flight > 1) cv::setNumThreads(threads);
}

void ReadModels::build_models() {
  // Held through the whole build, so concurrent callers wait. Each pointer is set only while null,
  // which lets process_image use the models after the lock is released.
  const std::lock_guard lock(build_mutex_);
  if (detector_ && reader_) return;
  const std::string region = to_internal_region(args_.region);
  // The two sessions are built at once (each takes tens of milliseconds, most of a short
  // run); a failure of the detector is still the one reported when both fail.
  std::future<std::unique_ptr<tv_anpr_ocr_v17_base>> reader_build;
  if (!reader_) {
    // The task may hold region by reference: the future is declared later, so it is destroyed
    // first, and its destructor waits for the task.
    reader_build = std::async(std::launch::async, [this, &region] {
      return tv_anpr_ocr_v17(args_.ocr_model, region, args_.backend);
    });
  }
  std::exception_ptr detector_failure;
  if (!detector_) {
    try {
      detector_ = tv_anpr_detector_v17(args_.detector_model, args_.backend);
    } catch (...) {
      detector_failure = std::current_exception();
    }
  }
  if (reader_build.valid()) {
    try {
      // A reader that was built is kept even when the detector failed, so the next call builds
      // only the detector.
      reader_ = reader_build.get();
    } catch (...) {
      if (!detector_failure) throw;
    }
  }
  if (detector_failure) std::rethrow_exception(detector_failure);
}

DecodedImage ReadModels::load_image(const std::filesystem::path& image) const {
  return load_image_file(image);
}

std::vector<PlateRecord> ReadModels::process_image(const cv::Mat& bgr) {
  try {
    build_models();
    const DetectorAdapter detector(*detector_);
    const ReaderAdapter reader(*reader_, "tv_anpr_ocr_v17");
    const ANPRResult result = tavrin_anpr_from_cv2(detector, reader, bgr);
    std::vector<PlateRecord> records;
    records.reserve(result.results.size());
    for (const PlateResult& plate : result.results) records.push_back(record_of(plate));
    return records;
  } catch (const std::exception& error) {
    const std::string message = error.what();
    throw ValueError(message.empty() ? "Failed to process image." : message);
  }
}

}  // namespace tavrin::cli
