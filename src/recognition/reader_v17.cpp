/*
 * Loads a plate reader model once, then turns batches of crops into text. Construction checks the
 * arguments, fetches the model and its configuration, matches the region to them and creates the
 * session; only then is the reader marked initialized. A prediction passes its crops through
 * preprocess_batch, the session and decode_greedy in turn, using one region snapshot throughout.
 * After loading, only the region pointer changes, and it is swapped atomically, so a switch does
 * not disturb a running prediction.
 */
#include "recognition/reader_v17.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <utility>

#include "core/errors.hpp"
#include "core/verbose.hpp"
#include "provisioning/model_download.hpp"
#include "recognition/reader_config.hpp"
#include "recognition/reader_decode.hpp"
#include "recognition/reader_messages.hpp"
#include "recognition/reader_preprocess.hpp"
#include "recognition/reader_session.hpp"
#include "recognition/region_resolution.hpp"
#include "recognition/region_state.hpp"
#include "runtime/onnx_runtime.hpp"
#include "runtime/single_output_session.hpp"

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kModelPrefix = "v17_";

// Removes the prefix once at most: "v17_int8" becomes "int8", while "v17_v17_int8" becomes
// "v17_int8", which the constructor then rejects.
std::string without_prefix(const std::string& name) {
  return name.starts_with(kModelPrefix) ? name.substr(kModelPrefix.size()) : name;
}

std::string seconds_since(Clock::time_point start) {
  return fmt::format("{:.2f}", std::chrono::duration<double>(Clock::now() - start).count());
}

std::vector<std::byte> read_bytes(const std::string& path) {
  // Opening at the end makes tellg() report the file size; the position must go back to 0 before
  // reading.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) throw RuntimeError(std::string(reader::kLoadFailed));  // also a directory
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A read that ends short of the measured size sets the fail bit, so a truncated model never
  // reaches the session.
  if (!in) throw RuntimeError(std::string(reader::kLoadFailed));
  return bytes;
}

}  // namespace

tv_anpr_ocr_v17_base::tv_anpr_ocr_v17_base(const std::optional<std::string>& model_name,
                                           const std::optional<std::string>& region,
                                           const std::optional<std::string>& backend)
    : model_name_(model_name), backend_(backend) {
  (void)onnxruntime::quiet_environment();  // errors only in the log, no telemetry
  // The region is checked and resolved before the model name is looked at, so when both are
  // missing the error is about the region.
  if (!region) throw TypeError("region must be text, not None");
  // Resolved now, compared with the model's regions when the model is loaded.
  region_.store(
      std::make_shared<const RegionInForce>(RegionInForce{regions::resolve_region(*region), {}}));
  verbose_ = verbose_level_from_env();
  if (!model_name) throw TypeError("model_name must be text, not None");
  const std::string name = without_prefix(*model_name);
  if (name != "fp32" && name != "int8") throw ValueError("Invalid model: " + *model_name);
  if (verbose_ >= 1) print_ocr_v17("Initializing V17: " + *model_name + ", region: " + *region);
  download_and_load_model(*model_name);
}

// Builds a sibling reader: the session and model bytes are shared by pointer, while the
// configuration, vocabulary and mappings are copied. The region pointer starts as the loaded
// reader's, and the switch in the body replaces it in this object only.
tv_anpr_ocr_v17_base::tv_anpr_ocr_v17_base(const tv_anpr_ocr_v17_base& loaded,
                                           const std::string& region, SiblingTag)
    : session_(loaded.session_),
      model_name_(loaded.model_name_),
      region_(loaded.region_.load()),
      backend_(loaded.backend_),
      config_(loaded.config_),
      vocab_(loaded.vocab_),
      national_mappings_(loaded.national_mappings_),
      mean_(loaded.mean_),
      std_(loaded.std_),
      input_size_(loaded.input_size_),
      max_seq_length_(loaded.max_seq_length_),
      model_bytes_(loaded.model_bytes_),
      initialized_(loaded.initialized_),
      verbose_(loaded.verbose_) {
  // Must follow the member initialisers, because the switch reads the copied mappings, vocabulary
  // size and verbose level.
  set_region_internal(region);
}

tv_anpr_ocr_v17_base::~tv_anpr_ocr_v17_base() = default;

std::unique_ptr<tv_anpr_ocr_v17_base> tv_anpr_ocr_v17_base::with_region(
    const std::string& region) const {
  if (!initialized_) throw RuntimeError("Not initialized");
  return std::make_unique<tv_anpr_ocr_v17_base>(*this, region, SiblingTag{});
}

// Narrows load failures to RuntimeError: a ValueError keeps its text, and other standard
// exceptions get the fixed load message. The ValueError handler has to come first, or the general
// one would take its text away.
void tv_anpr_ocr_v17_base::download_and_load_model(const std::string& model_argument) {
  const std::string name = without_prefix(model_argument);
  try {
    load_model(name);
  } catch (const ValueError& error) {
    throw RuntimeError(error.what());
  } catch (const std::exception&) {
    throw RuntimeError(std::string(reader::kLoadFailed));
  }
}

void tv_anpr_ocr_v17_base::load_model(const std::string& name) {
  const auto download_start = Clock::now();
  if (verbose_ >= 1) print_ocr_v17("Downloading: " + name);
  const std::vector<std::string> paths = download_anpr_ocr_v17_model(name);
  // The two paths are used by position: the first is the model, the second its configuration.
  if (paths.size() != 2) throw RuntimeError(std::string(reader::kLoadFailed));
  if (verbose_ >= 1) print_ocr_v17("Downloaded in " + seconds_since(download_start) + "s");

  model_bytes_ = std::make_shared<const std::vector<std::byte>>(read_bytes(paths[0]));
  reader::ReaderConfig config = reader::load_reader_config(paths[1]);
  vocab_ = std::move(config.vocab);
  national_mappings_ = regions::detail::normalize_national_mappings(config.national_mappings);
  mean_ = std::move(config.mean);
  std_ = std::move(config.std);
  input_size_ = {config.input_height, config.input_width};
  max_seq_length_ = config.max_seq_length;
  config_ = std::move(config.raw);

  // The constructor stored the region with no allowed indices, since the vocabulary was unknown
  // then. Now that vocab_ and national_mappings_ are filled, the same code is switched to again,
  // which sets the indices and may warn of a fall-back.
  set_region_internal(current_region());

  const auto runtime_start = Clock::now();
  if (verbose_ >= 1) print_ocr_v17("Initializing runtime...");
  initialize_backend();
  if (verbose_ >= 1) print_ocr_v17("Ready in " + seconds_since(runtime_start) + "s");
  // Set last, because predictions, set_region and with_region all refuse to work until it is true.
  initialized_ = true;
}

void tv_anpr_ocr_v17_base::initialize_backend() {
  const auto providers =
      reader::reader_provider_order(backend_, onnxruntime::available_providers());
  session_ = std::make_shared<const reader::ReaderSession>(*model_bytes_, providers);
  if (verbose_ >= 1) {
    print_ocr_v17("Backend: " + backend_.value_or("None") +
                  ", Provider: " + session_->first_provider());
  }
}

// Works out the complete new region first and publishes it with a single store. If switch_region
// throws, for example because the warning sink did, the old region stays in force. Predictions
// already running keep the old object alive through their own pointer.
void tv_anpr_ocr_v17_base::set_region_internal(const std::string& requested) {
  regions::RegionSwitch next =
      regions::switch_region(requested, national_mappings_, vocab_.size(),
                             [](const std::string& message) { send_reader_warning(message); });
  region_.store(std::make_shared<const RegionInForce>(
      RegionInForce{std::move(next.region), std::move(next.allowed_indices)}));
  if (verbose_ >= 1 && next.verbose_message) print_ocr_v17(*next.verbose_message);
}

void tv_anpr_ocr_v17_base::set_region(const std::string& region) {
  if (!initialized_) throw RuntimeError("Not initialized");
  set_region_internal(region);
}

std::vector<std::string> tv_anpr_ocr_v17_base::available_regions() const {
  return regions::available_regions(national_mappings_);
}

PlateReading tv_anpr_ocr_v17_base::predict(const cv::Mat& crop) const {
  // Treats the crop as a batch of one without copying it. front() is valid because the session
  // rejects an output whose image count differs from the input's.
  return std::move(predict_batch(std::span<const cv::Mat>(&crop, 1)).front());
}

std::vector<PlateReading> tv_anpr_ocr_v17_base::predict(const std::vector<cv::Mat>& crops) const {
  // An empty batch returns before any tensor is built or the model is run, but still fails on a
  // reader that is not loaded.
  if (crops.empty()) {
    if (!initialized_) throw RuntimeError("Not initialized");
    return {};
  }
  return predict_batch(crops);
}

std::vector<PlateReading> tv_anpr_ocr_v17_base::predict_batch(
    std::span<const cv::Mat> crops) const {
  if (!initialized_) throw RuntimeError("Not initialized");
  // Holding this pointer also keeps the allowed indices alive until the last crop is decoded, even
  // if set_region replaces them meanwhile.
  const std::shared_ptr<const RegionInForce> region = region_.load();  // one region throughout
  const auto [height, width] = input_size_;
  // Every value is written, so the input is not zeroed first (a batch's is over a megabyte).
  const std::size_t values =
      crops.size() * 3 * static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
  const auto input = std::make_unique_for_overwrite<float[]>(values);
  reader::preprocess_batch(crops, height, width, std::span<float>(input.get(), values));
  const reader::ScoreTensor scores =
      session_->run(std::span<const float>(input.get(), values),
                    {static_cast<std::int64_t>(crops.size()), 3, height, width});

  std::vector<PlateReading> readings;
  readings.reserve(scores.images);
  // Scores are row-major, so each image owns one contiguous run. With 20 steps of 40 classes that
  // is 800 values, and image 2 starts at 1600.
  const std::size_t per_image = scores.steps * scores.classes;
  for (std::size_t i = 0; i < scores.images; ++i) {
    readings.push_back(reader::decode_greedy(
        std::span<const float>(scores.values).subspan(i * per_image, per_image), scores.steps,
        scores.classes, region->allowed_indices, vocab_));
  }
  return readings;
}

std::unique_ptr<tv_anpr_ocr_v17_base> tv_anpr_ocr_v17(const std::optional<std::string>& model,
                                                      const std::optional<std::string>& region,
                                                      const std::optional<std::string>& backend) {
  // The level is read from the environment here because no reader exists yet; the constructor
  // reads it again for its own use.
  if (verbose_level_from_env() >= 1) {
    print_ocr_v17("Initializing Tavrin ANPR OCR V17 (2026)");
    print_ocr_v17("Model: " + model.value_or("None") + ", Region: " + region.value_or("None") +
                  ", Backend: " + backend.value_or("None"));
  }
  return std::make_unique<tv_anpr_ocr_v17_base>(model, region, backend);
}

}  // namespace tavrin
