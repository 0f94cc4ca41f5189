// What the one-call pipeline asks of the objects it is given: a plate detector, a plate
// reader and a make/model/colour back-end, each an interface that any object offering
// `detector`, `predict` or `enrich` can implement (see pipeline_adapters.hpp for the glue
// over the library's own detector and reader), and the records passed to and from them.
//
//   class MyReader : public tavrin::PipelineReader { ... };
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// One plate box as the pipeline reads it from a detector: [x1, y1, x2, y2] in pixels and
// the box's score (normally 0 to 1).
struct PipelineDetection {
  std::array<double, 4> box{};
  double score = 0.0;
};

// One reader answer: the plate text and its confidence, kept as the reader gave it (the
// library's reader gives an integer 0 to 100).
struct PipelineReading {
  std::string text;
  nlohmann::ordered_json confidence = 0;
};

class PipelineDetector {
 public:
  virtual ~PipelineDetector() = default;
  // Finds the plates in a blue-green-red picture. Errors propagate to the pipeline's caller.
  [[nodiscard]] virtual std::vector<PipelineDetection> detector(const cv::Mat& bgr) const = 0;
  // The back-end the detector runs on ("cpu", "cuda", ...), when it knows.
  [[nodiscard]] virtual std::optional<std::string> backend_name() const { return std::nullopt; }
};

class PipelineReader {
 public:
  virtual ~PipelineReader() = default;
  // Reads one plate picture (8-bit, 3 channels, blue-green-red).
  [[nodiscard]] virtual PipelineReading predict(const cv::Mat& bgr) const = 0;
  // Reads a batch in one call; the answers follow the input order.
  [[nodiscard]] virtual std::vector<PipelineReading> predict(
      const std::vector<cv::Mat>& bgr_batch) const = 0;
  // The reader's class name. A name containing "v14" in any letter case makes the pipeline
  // use the one-call batch path.
  [[nodiscard]] virtual std::string class_name() const = 0;
};

// What a make/model/colour back-end is asked about one plate: the plate text and its box as
// fractions of the picture's width and height. JSON: {"ocr": ..., "ltrb": [l, t, r, b]}.
struct MMCPlateQuery {
  std::string ocr;
  std::array<double, 4> ltrb{};
};

void to_json(nlohmann::ordered_json& json, const MMCPlateQuery& query);

// One plate's answer of a back-end: a JSON object whose keys all begin "mmc_" (the local
// back-end's fixed fields, or whatever the cloud service sends); the pipeline reads
// "mmc_plate" (text) and "mmc_plate_conf" (0 to 1) and copies every key.
using MMCFields = nlohmann::ordered_json;

// A back-end's whole answer, a JSON object: "results" (one MMCFields per query, in query
// order) and optionally "mmc_model_sec", "mmc_request_sec", "mmc_daily_limit",
// "mmc_calls_today", "mmc_request_id" and back-end specific keys that the pipeline ignores.
using MMCEnrichResult = nlohmann::ordered_json;

// A make/model/colour back-end (the cloud client, the local recogniser). The server holds
// its current back-end through a std::shared_ptr, so that a switch to another one never
// ends a back-end under a recognition that is still using it.
class MMCBackend {
 public:
  virtual ~MMCBackend() = default;
  // Asks about every plate of one blue-green-red picture in one call; `queries` holds at
  // least one entry. May throw anything: the pipeline turns every error into "mmc_error".
  [[nodiscard]] virtual MMCEnrichResult enrich(const cv::Mat& bgr,
                                               const std::vector<MMCPlateQuery>& queries) = 0;
  // Releases what the back-end owns (the local recogniser stops its model server). May be
  // called more than once; callers ignore its errors. Nothing to do by default.
  virtual void close() {}
  // The base address of the model server in use; "" for back-ends without one.
  [[nodiscard]] virtual std::string server_url() const { return ""; }
};

}  // namespace tavrin
