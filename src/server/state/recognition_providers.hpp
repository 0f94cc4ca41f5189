// Where the server gets its recognition objects: the detector, reader and local
// make/model/colour factories and the one-call pipeline, looked up at each model load, each
// back-end build and each recognition. The library's own are in force unless a test (or a
// host without a module) puts others in their place.
//
//   auto providers = recognition_providers().get();
//   auto detector = providers.detector("640p_fp32", "cpu", 0.25, 0.5);
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recognition/pipeline_interfaces.hpp"
#include "recognition/pipeline_results.hpp"
#include "server/state/shared_slot.hpp"

namespace tavrin::server {

// A plate reader as the server uses it: it reads for one region, never switches, and makes
// readers for other regions over the same loaded model.
class RegionReader : public PipelineReader {
 public:
  // The internal region code in force ("korea", "euplus", "univ").
  [[nodiscard]] virtual std::string current_region() const = 0;
  // The codes the model has character sets for, sorted, then "univ". May throw.
  [[nodiscard]] virtual std::vector<std::string> available_regions() const = 0;
  // The code a switch to `region` selects on this model, with the reader's fall-back warning
  // for a region it lacks ("univ"). Throws what the reader's region switch throws.
  [[nodiscard]] virtual std::string resolve_region(const std::string& region) const = 0;
  // A new reader for the internal code `code` over the same model; this one is unchanged.
  [[nodiscard]] virtual std::unique_ptr<RegionReader> with_region(
      const std::string& code) const = 0;
};

// The settings of the local make/model/colour recogniser, from the "mmc" "local" section.
struct LocalMMCSettings {
  std::optional<std::string> model_path;
  std::optional<std::string> mmproj_path;
  std::optional<std::string> server_url;
  int n_gpu_layers = 99;
  int ctx = 4096;
  double mmc_expand = 12.0;
  int target_long = 1280;
  std::optional<std::string> hf_endpoint;
  bool allow_download = true;
};

struct RecognitionProviders {
  // tv_anpr_detector_v17: model name, back-end, confidence and overlap thresholds.
  std::function<std::shared_ptr<const PipelineDetector>(const std::string& model,
                                                        const std::optional<std::string>& backend,
                                                        double conf_thres, double iou_thres)>
      detector;
  // tv_anpr_ocr_v17: model, region and back-end; the reader starts in that region.
  std::function<std::shared_ptr<const RegionReader>(const std::string& model,
                                                    const std::string& region,
                                                    const std::optional<std::string>& backend)>
      reader;
  // tavrin_anpr_from_cv2 with a detector, a reader, a blue-green-red picture and a back-end.
  std::function<ANPRResult(const PipelineDetector& detector, const PipelineReader& reader,
                           const cv::Mat& bgr, MMCBackend* mmc)>
      pipeline;
  // tv_anpr_mmc_local; empty while the local recogniser's module is unavailable.
  std::function<std::shared_ptr<MMCBackend>(const LocalMMCSettings& settings)> local_mmc;
};

// The threads of the process's one ONNX Runtime intra-op pool that suit `workers` concurrent
// recognitions: the CPUs the process may use (its affinity mask cut to its control group's
// CPU quota, core/usable_cpus.hpp) shared out among them,
// at least one each. With a worker per core
// every recognition then runs on its own worker's thread, which serves many requests best
// (parallel operators in every worker contend for the same cores and cost time in waits).
[[nodiscard]] int runtime_pool_threads(std::size_t workers);

// Sizes the process's runtime pool for `workers` workers, once: later calls, and calls after
// the runtime was set up without a shared pool, change nothing. The pool's size is fixed for
// the life of the process (a later change of the worker count keeps it).
void size_runtime_pool_for(std::size_t workers);

// The library's detector, reader, pipeline and local recogniser. The sessions they make
// share the process's one ONNX Runtime thread pool (sized by size_runtime_pool_for, else one
// thread per core).
[[nodiscard]] RecognitionProviders library_providers();

// The providers in force, initially library_providers(). Thread-safe.
[[nodiscard]] Guarded<RecognitionProviders>& recognition_providers();

}  // namespace tavrin::server
