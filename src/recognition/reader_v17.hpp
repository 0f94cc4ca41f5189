// The v17 plate text reader: one ONNX reader model, loaded from the model store, that reads
// the text of plate crops for the region in force. Create readers with tv_anpr_ocr_v17
// (or tv_anpr_ocr); they are costly to create, so long-running callers keep one.
//
//   auto reader = tavrin::tv_anpr_ocr_v17("fp32", "Germany");
//   tavrin::PlateReading reading = reader->predict(crop);  // crop: BGR, 8-bit, 3 channels
//
// Threads: every operation may run on many threads at once. A prediction reads the region
// in force once, when it starts, and decodes its whole batch with it; a set_region on
// another thread applies to the predictions that start after it. Callers that share one
// model among requests of different regions give each region its own reader from
// with_region, which shares the loaded model.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recognition/national_mappings.hpp"
#include "recognition/plate_reading.hpp"

namespace tavrin {

namespace reader {
class ReaderSession;
}

class tv_anpr_ocr_v17_base {
 public:
  // Loads the reader. `model_name` is "fp32" or "int8", optionally prefixed "v17_";
  // `region` is any region name or code (a region the model lacks falls back to "univ"
  // with a warning); `backend` is "cpu", "dml", or anything else (or none) for automatic
  // choice. Throws TypeError for a missing model name or region, ValueError
  // "Invalid model: <name>" for another model, RuntimeError with the model store's or the
  // configuration parser's message, or "Load failed (rv17)" for any other failure.
  tv_anpr_ocr_v17_base(const std::optional<std::string>& model_name,
                       const std::optional<std::string>& region,
                       const std::optional<std::string>& backend = std::string("auto"));
  ~tv_anpr_ocr_v17_base();
  tv_anpr_ocr_v17_base(const tv_anpr_ocr_v17_base&) = delete;
  tv_anpr_ocr_v17_base& operator=(const tv_anpr_ocr_v17_base&) = delete;

  // Reads one crop, or a batch in one model run (an empty batch gives an empty list).
  // Crops are 8-bit pictures of any size in blue-green-red order. Throws ValueError for a
  // crop of another form, RuntimeError with ONNX Runtime's message when the model run
  // fails. Thread-safe.
  [[nodiscard]] PlateReading predict(const cv::Mat& crop) const;
  [[nodiscard]] std::vector<PlateReading> predict(const std::vector<cv::Mat>& crops) const;

  // Switches to another region; one the model lacks falls back to "univ" with a warning.
  // Thread-safe: see the note at the top.
  void set_region(const std::string& region);
  [[nodiscard]] std::string current_region() const { return region_.load()->code; }
  // A new reader for `region` over this reader's loaded model: it shares the model session
  // (nothing is loaded again) and this reader is left as it is. Resolves the region as
  // set_region does, warning likewise on a fall-back. Throws RuntimeError "Not initialized"
  // before loading finished. Thread-safe against predictions.
  [[nodiscard]] std::unique_ptr<tv_anpr_ocr_v17_base> with_region(const std::string& region) const;
  // The codes this model supports, in code-point order, then "univ".
  [[nodiscard]] std::vector<std::string> available_regions() const;

  [[nodiscard]] const std::optional<std::string>& model_name() const { return model_name_; }
  [[nodiscard]] const std::optional<std::string>& backend() const { return backend_; }
  [[nodiscard]] const nlohmann::ordered_json& config() const { return config_; }
  [[nodiscard]] const std::vector<std::string>& vocab() const { return vocab_; }
  [[nodiscard]] const regions::NationalMappings& national_mappings() const {
    return national_mappings_;
  }
  // The vocabulary indices that decoding may choose in the region in force.
  [[nodiscard]] regions::RegionIndices allowed_indices() const {
    return region_.load()->allowed_indices;
  }
  [[nodiscard]] const std::vector<float>& mean() const { return mean_; }
  [[nodiscard]] const std::vector<float>& stddev() const { return std_; }
  // Model input height, then width.
  [[nodiscard]] std::array<int, 2> input_size() const { return input_size_; }
  [[nodiscard]] std::int32_t max_seq_length() const { return max_seq_length_; }
  [[nodiscard]] int verbose() const { return verbose_; }

 private:
  struct SiblingTag {};

 public:
  // with_region's constructor (the tag keeps it to this class).
  tv_anpr_ocr_v17_base(const tv_anpr_ocr_v17_base& loaded, const std::string& region, SiblingTag);

 private:
  void download_and_load_model(const std::string& model_argument);
  void load_model(const std::string& name);
  void set_region_internal(const std::string& requested);
  void initialize_backend();
  [[nodiscard]] std::vector<PlateReading> predict_batch(std::span<const cv::Mat> crops) const;

  // The region in force and its character indices, replaced whole by each switch, so that a
  // prediction holding one never sees half of another.
  struct RegionInForce {
    std::string code;
    regions::RegionIndices allowed_indices;
  };

  // Shared with the readers that with_region makes over the same model.
  std::shared_ptr<const reader::ReaderSession> session_;
  std::optional<std::string> model_name_;
  std::atomic<std::shared_ptr<const RegionInForce>> region_;
  std::optional<std::string> backend_;
  nlohmann::ordered_json config_;
  std::vector<std::string> vocab_;
  regions::NationalMappings national_mappings_;
  std::vector<float> mean_;
  std::vector<float> std_;
  std::array<int, 2> input_size_{};
  std::int32_t max_seq_length_ = 0;
  // The session is made from these; kept with it (and shared like it).
  std::shared_ptr<const std::vector<std::byte>> model_bytes_;
  bool initialized_ = false;
  int verbose_ = 0;
};

// The reader module's factory: prints two progress lines when TAVRIN_VERBOSE is at least
// 1, then constructs the reader. Throws what the constructor throws.
[[nodiscard]] std::unique_ptr<tv_anpr_ocr_v17_base> tv_anpr_ocr_v17(
    const std::optional<std::string>& model, const std::optional<std::string>& region,
    const std::optional<std::string>& backend = std::string("auto"));

}  // namespace tavrin
