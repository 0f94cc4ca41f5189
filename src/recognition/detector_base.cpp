/*
 * Takes the plate detector from settings to results, leaving the model run itself to overrides.
 * The constructor only settles backend, precision, input size and file name.
 * download_and_load_model then reads the file into model_bytes_ and calls the virtual
 * initialize_backend, and only full success sets initialized_. After that, detector() fills an
 * input tensor, hands it to run_inference and decodes the output; the buffer it reuses, input_, is
 * guarded by input_mutex_.
 */
#include "recognition/detector_base.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/errors.hpp"
#include "core/verbose.hpp"
#include "provisioning/model_download.hpp"
#include "recognition/backend_resolution.hpp"
#include "recognition/detector_processing.hpp"

namespace tavrin {
namespace {

using tavrin_anpr_d_v17::detail::print_detector;
using Clock = std::chrono::steady_clock;

constexpr const char* kLoadFailed = "Model load failed (dv17)";

std::string seconds_since(Clock::time_point start) {
  return fmt::format("{:.2f}", std::chrono::duration<double>(Clock::now() - start).count());
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The whole file; throws RuntimeError when it cannot be read.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError("cannot open " + path);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw RuntimeError("cannot read " + path);
  return bytes;
}

}  // namespace

tv_anpr_detector_v17_base::tv_anpr_detector_v17_base(std::optional<std::string> resolution,
                                                     const std::optional<std::string>& backend,
                                                     const std::optional<std::string>& precision,
                                                     double conf_thres, double iou_thres)
    : backend_(tavrin_anpr_d_v17::detail::get_best_backend(backend)),
      resolution_(std::move(resolution)),
      conf_thres_(static_cast<float>(conf_thres)),
      iou_thres_(static_cast<float>(iou_thres)),
      verbose_(verbose_level_from_env()) {
  // Only the text "auto" is replaced, according to the resolved backend_; a missing precision
  // stays missing and goes to the file name lookup as it is.
  if (precision == "auto") {
    precision_ = backend_ == "trt" ? "fp16" : "fp32";
  } else {
    precision_ = precision;
  }
  // Anything but "320p", a missing resolution included, gives a 640 x 640 input.
  const int size = resolution_ == "320p" ? 320 : 640;
  input_height_ = size;
  input_width_ = size;
  model_file_name_ =
      tavrin_anpr_d_v17::detail::get_v17_model_filename(resolution_, backend_, precision_);
}

void tv_anpr_detector_v17_base::download_and_load_model(const std::string& model_file_name) {
  try {
    // ValueError has to be caught first, as the general handler would swap its message for the
    // fixed text. That handler also takes the RuntimeErrors of read_file, so the paths in them do
    // not reach the caller.
    load_model(model_file_name);
  } catch (const ValueError& error) {
    throw RuntimeError(error.what());
  } catch (const std::exception&) {
    throw RuntimeError(kLoadFailed);
  }
}

void tv_anpr_detector_v17_base::load_model(const std::string& model_file_name) {
  auto started = Clock::now();
  if (verbose_ >= 1) print_detector("Downloading model: " + model_file_name);
  const std::string path = download_anpr_detector_v17_model(model_file_name);
  if (verbose_ >= 1) print_detector("Model downloaded in " + seconds_since(started) + " seconds");

  model_bytes_ = read_file(path);
  if (model_bytes_.empty()) throw RuntimeError(kLoadFailed);

  if (verbose_ >= 1) print_detector("Initializing " + upper(backend_) + " backend...");
  started = Clock::now();
  initialize_backend();
  if (verbose_ >= 1) {
    print_detector("Backend initialized in " + seconds_since(started) + " seconds");
    print_detector("Model ready for inference");
  }
  // Set last, so that a throw anywhere above leaves detector() refusing to run.
  initialized_ = true;
}

void tv_anpr_detector_v17_base::initialize_backend() {
  throw NotImplementedError("Subclass must implement _initialize_backend");
}

FloatTensor tv_anpr_detector_v17_base::run_inference(const FloatTensor& /*input*/) const {
  throw NotImplementedError("Subclass must implement _run_inference");
}

std::vector<PlateDetection> tv_anpr_detector_v17_base::detector(const cv::Mat& image) const {
  // Tested before the empty picture, so an unloaded detector throws even when there is nothing to
  // look at.
  if (!initialized_) throw RuntimeError("Detector not initialized");
  if (image.empty()) return {};
  // Trying instead of waiting keeps parallel calls parallel: a call that misses the lock fills its
  // own tensor at the cost of an allocation. The lock is held until return, because run_inference
  // still reads input_ after it is filled.
  std::unique_lock lock(input_mutex_, std::try_to_lock);
  FloatTensor own;
  FloatTensor& input = lock.owns_lock() ? input_ : own;
  tavrin_anpr_d_v17::detail::make_input_tensor(image, input_width_, input);
  const FloatTensor output = run_inference(input);
  // The original picture's size goes in, not the input's, so boxes come back in the caller's
  // pixels although the model saw a stretched square.
  return postprocess(output, image.rows, image.cols);
}

FloatTensor tv_anpr_detector_v17_base::preprocess(const cv::Mat& image) const {
  return tavrin_anpr_d_v17::detail::make_input_tensor(image, input_width_);
}

std::vector<PlateDetection> tv_anpr_detector_v17_base::postprocess(const FloatTensor& output,
                                                                   int height, int width) const {
  return tavrin_anpr_d_v17::detail::decode_detections(output, height, width, conf_thres_,
                                                      iou_thres_);
}

}  // namespace tavrin
