/*
 * Fits the library's detector, reader, pipeline and local recogniser to the interfaces the server
 * uses, and keeps the set in force in one replaceable place. The detector and reader wrappers own
 * their library object together with an adapter built from it. Both factories first size the
 * runtime pool for one worker, which has an effect only if nothing sized it before, so a server
 * with its own worker count has to call size_runtime_pool_for ahead of the first model load.
 */
#include "server/state/recognition_providers.hpp"

#include <algorithm>
#include <utility>

#include "core/errors.hpp"
#include "core/usable_cpus.hpp"
#include "mmc/local_recognizer.hpp"
#include "recognition/detector_factory.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_entry.hpp"
#include "recognition/reader_messages.hpp"
#include "recognition/reader_v17.hpp"
#include "recognition/region_state.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::server {
namespace {

class LibraryDetector final : public PipelineDetector {
 public:
  // The adapter is built from *detector_, because the parameter is already empty after the move.
  explicit LibraryDetector(std::unique_ptr<tv_anpr_detector_v17_base> detector)
      : detector_(std::move(detector)), adapter_(*detector_) {}

  [[nodiscard]] std::vector<PipelineDetection> detector(const cv::Mat& bgr) const override {
    return adapter_.detector(bgr);
  }
  // The back-end the detector resolved "auto" (or the requested one) to.
  [[nodiscard]] std::optional<std::string> backend_name() const override {
    return detector_->backend();
  }

 private:
  // Must stay declared before adapter_: members are initialised in declaration order and destroyed
  // in reverse, so the adapter is built from a live detector and goes first.
  std::unique_ptr<tv_anpr_detector_v17_base> detector_;
  DetectorAdapter<tv_anpr_detector_v17_base> adapter_;
};

// Readings go through the adapter, while region questions go straight to the library reader.
// Switching is never done in place: one method names the code, another makes a separate reader for
// it.
class LibraryReader final : public RegionReader {
 public:
  explicit LibraryReader(std::unique_ptr<tv_anpr_ocr_v17_base> reader)
      : reader_(std::move(reader)), adapter_(*reader_, "tv_anpr_ocr_v17") {}

  [[nodiscard]] PipelineReading predict(const cv::Mat& bgr) const override {
    return adapter_.predict(bgr);
  }
  [[nodiscard]] std::vector<PipelineReading> predict(
      const std::vector<cv::Mat>& bgr_batch) const override {
    return adapter_.predict(bgr_batch);
  }
  [[nodiscard]] std::string class_name() const override { return adapter_.class_name(); }

  [[nodiscard]] std::string current_region() const override { return reader_->current_region(); }
  [[nodiscard]] std::vector<std::string> available_regions() const override {
    return reader_->available_regions();
  }
  [[nodiscard]] std::string resolve_region(const std::string& region) const override {
    // Only the resolved code is taken from the result; this reader keeps its region. The model's
    // mappings and vocabulary size let the resolution depend on what this model supports.
    return regions::switch_region(region, reader_->national_mappings(), reader_->vocab().size(),
                                  send_reader_warning)
        .region;
  }
  [[nodiscard]] std::unique_ptr<RegionReader> with_region(const std::string& code) const override {
    return std::make_unique<LibraryReader>(reader_->with_region(code));
  }

 private:
  // Declared before adapter_ for the same reason as in LibraryDetector.
  std::unique_ptr<tv_anpr_ocr_v17_base> reader_;
  ReaderAdapter<tv_anpr_ocr_v17_base> adapter_;
};

// The local recogniser's options from the server's "mmc" "local" settings; the rest keep
// their defaults.
LocalMmcOptions local_mmc_options(const LocalMMCSettings& settings) {
  // Fields are copied one by one, so a setting added to LocalMMCSettings has no effect until it is
  // copied here too.
  LocalMmcOptions options;
  options.model_path = settings.model_path;
  options.mmproj_path = settings.mmproj_path;
  options.server_url = settings.server_url;
  options.n_gpu_layers = settings.n_gpu_layers;
  options.ctx = settings.ctx;
  options.mmc_expand = settings.mmc_expand;
  options.target_long = settings.target_long;
  options.hf_endpoint = settings.hf_endpoint;
  options.allow_download = settings.allow_download;
  return options;
}

}  // namespace

int runtime_pool_threads(std::size_t workers) {
  const auto cores = static_cast<std::size_t>(usable_cpu_count());
  // With 8 CPUs, 3 workers get 8 / 3 = 2 threads each; with 4 CPUs, 16 workers would get 0, which
  // is raised to 1. Zero workers count as one, avoiding a division by zero.
  return static_cast<int>(std::max<std::size_t>(1, cores / std::max<std::size_t>(1, workers)));
}

void size_runtime_pool_for(std::size_t workers) {
  // The first size wins, so the factories can call this at every load.
  if (onnxruntime::global_thread_pool_size()) return;
  try {
    onnxruntime::use_global_thread_pools(runtime_pool_threads(workers));
  } catch (const RuntimeError&) {
    // The process made its runtime environment before (a host embedding the server): its
    // sessions keep their own pools, which only costs speed under load.
  }
}

RecognitionProviders library_providers() {
  RecognitionProviders providers;
  providers.detector = [](const std::string& model, const std::optional<std::string>& backend,
                          double conf_thres, double iou_thres) {
    size_runtime_pool_for(1);  // a thread per core unless the server sized it already
    return std::make_shared<const LibraryDetector>(
        tv_anpr_detector_v17(model, backend, conf_thres, iou_thres));
  };
  providers.reader = [](const std::string& model, const std::string& region,
                        const std::optional<std::string>& backend) {
    // Repeated here because either factory may be the first to run, for instance when the other
    // has been replaced.
    size_runtime_pool_for(1);  // a thread per core unless the server sized it already
    return std::make_shared<const LibraryReader>(tv_anpr_ocr_v17(model, region, backend));
  };
  // The back-end is passed as a plain pointer, so the caller must keep it, the detector and the
  // reader alive until the call returns.
  providers.pipeline = [](const PipelineDetector& detector, const PipelineReader& reader,
                          const cv::Mat& bgr, MMCBackend* mmc) {
    return tavrin_anpr_from_cv2(detector, reader, bgr, mmc);
  };
  providers.local_mmc = [](const LocalMMCSettings& settings) -> std::shared_ptr<MMCBackend> {
    return std::make_shared<tv_anpr_mmc_local>(local_mmc_options(settings));
  };
  return providers;
}

Guarded<RecognitionProviders>& recognition_providers() {
  // Built on the first call, which the language makes safe between threads. Replacing the set
  // affects later lookups, not objects already made.
  static Guarded<RecognitionProviders> providers{library_providers()};
  return providers;
}

}  // namespace tavrin::server
