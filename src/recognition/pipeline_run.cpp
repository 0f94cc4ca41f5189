/*
 * Takes one picture through detection, cutting, reading and the optional make/model/colour step.
 * The detector's boxes become cut-outs that share the picture's pixels, and each reading is joined
 * to its box by position or by loop step. Readers whose class name contains "v14" get one batch
 * call, while others get one three-channel picture per plate. Both model steps add their seconds
 * to a shared timing record, rounded once the mode has finished. The back-end step then works on
 * the finished records, and empty texts lose their confidence last.
 */
#include "recognition/pipeline_run.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "recognition/mmc_merge.hpp"

namespace tavrin::tavrin_anpr_sdk::detail {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Truncation toward zero, the way box values become pixel positions. Values far outside
// any picture are held at +-1e9 so that they stay integers.
int truncate_coordinate(double value) {
  // The check comes first because clamp passes a NaN through, and casting NaN to int is undefined.
  // With finite input, -5.7 becomes -5 and 1e12 is held at 1000000000.
  if (!std::isfinite(value)) throw ValueError("Detection box values must be finite numbers");
  return static_cast<int>(std::clamp(std::trunc(value), -1e9, 1e9));
}

// Turns a score into whole percent without rounding up: 0.876 gives 87.6 and then 87. A score
// above 1 is not capped at 100.
int score_percent(double score) {
  if (!std::isfinite(score)) throw ValueError("Detection score must be a finite number");
  return static_cast<int>(std::clamp(std::trunc(score * 100.0), -1e9, 1e9));
}

// One kept detection: its record fields and the cut-out, a view of the picture's pixels.
struct Plate {
  std::array<int, 4> ltrb{};
  int ltrb_conf = 0;
  cv::Mat cutout;
};

// The cut-out of a box, cut at the picture's edges; nothing when it holds no pixel.
std::optional<Plate> cut_out(const cv::Mat& img, const PipelineDetection& detection) {
  Plate plate;
  for (std::size_t i = 0; i < 4; ++i) plate.ltrb[i] = truncate_coordinate(detection.box[i]);
  plate.ltrb_conf = score_percent(detection.score);
  // Only these local edges are clamped; the record keeps the detector's truncated values. In a
  // picture 40 wide and 30 high, the box (-5.7, 10, 50, 25) is recorded as (-5, 10, 50, 25) while
  // its cut-out spans columns 0 to 40. A box wholly outside collapses to equal edges and is
  // dropped.
  const int left = std::clamp(plate.ltrb[0], 0, img.cols);
  const int top = std::clamp(plate.ltrb[1], 0, img.rows);
  const int right = std::clamp(plate.ltrb[2], 0, img.cols);
  const int bottom = std::clamp(plate.ltrb[3], 0, img.rows);
  if (right <= left || bottom <= top) return std::nullopt;
  // Rows come before columns here, and no pixels are copied.
  plate.cutout = img(cv::Range(top, bottom), cv::Range(left, right));
  return plate;
}

// Takes the reading by value so that its text and confidence can be moved into the record. The
// make/model/colour fields stay empty until the back-end step.
PlateResult plate_result(const Plate& plate, PipelineReading reading) {
  PlateResult result;
  result.ocr = std::move(reading.text);
  result.ocr_conf = std::move(reading.confidence);
  result.ltrb = plate.ltrb;
  result.ltrb_conf = plate.ltrb_conf;
  return result;
}

struct Timings {
  double detector = 0.0;
  double reader = 0.0;
};

// Detects, cuts and, with a reader, reads. Boxes without pixels are removed before any reading, so
// the results can be fewer than the detections but keep their order.
std::vector<PlateResult> run_detector_modes(const PipelineDetector& anpr_d,
                                            const PipelineReader* anpr_r, const cv::Mat& img,
                                            Timings& timings) {
  const auto detect_start = Clock::now();
  const std::vector<PipelineDetection> detections = anpr_d.detector(img);
  timings.detector = seconds_between(detect_start, Clock::now());

  std::vector<Plate> plates;
  plates.reserve(detections.size());
  for (const auto& detection : detections) {
    if (auto plate = cut_out(img, detection)) plates.push_back(std::move(*plate));
  }

  std::vector<PlateResult> results;
  if (anpr_r == nullptr) {
    // The confidence is the real 0.0, so it stays a real number in the JSON form.
    for (const auto& plate : plates) results.push_back(plate_result(plate, {"", 0.0}));
    return results;
  }
  if (is_v14_ocr(*anpr_r)) {
    // With no plates the reader is not called, and its time stays 0.
    if (plates.empty()) return results;
    std::vector<cv::Mat> cutouts;
    cutouts.reserve(plates.size());
    for (const auto& plate : plates) cutouts.push_back(plate.cutout);
    const auto read_start = Clock::now();
    std::vector<PipelineReading> readings = anpr_r->predict(cutouts);
    timings.reader = seconds_between(read_start, Clock::now());
    // Readings are paired with plates by index, so an extra one would index past the end of the
    // plates. With fewer readings, the plates after the last reading get no record.
    if (readings.size() > plates.size()) {
      throw ValueError("Reader returned more readings than plates");
    }
    for (std::size_t i = 0; i < readings.size(); ++i) {
      results.push_back(plate_result(plates[i], std::move(readings[i])));
    }
    return results;
  }
  for (const auto& plate : plates) {
    const cv::Mat picture = as_three_channel(plate.cutout);  // not timed
    const auto read_start = Clock::now();
    PipelineReading reading = anpr_r->predict(picture);
    // Adds up over the plates: three readings of 0.02 s each give 0.06 s.
    timings.reader += seconds_between(read_start, Clock::now());
    results.push_back(plate_result(plate, std::move(reading)));
  }
  return results;
}

// Treats the whole picture as one plate with full detection confidence. The detector time stays 0.
std::vector<PlateResult> run_reader_only(const PipelineReader& anpr_r, const cv::Mat& img,
                                         Timings& timings) {
  Plate whole;
  whole.ltrb = {0, 0, img.cols, img.rows};
  whole.ltrb_conf = 100;
  std::vector<PlateResult> results;
  const auto read_start = Clock::now();  // the conversion below is counted in this mode
  if (is_v14_ocr(anpr_r)) {
    std::vector<PipelineReading> readings = anpr_r.predict(std::vector<cv::Mat>{img});
    timings.reader = seconds_between(read_start, Clock::now());
    // Each reading of the one-picture batch becomes a record with the same whole-picture box, so
    // an empty answer gives no record.
    for (auto& reading : readings) results.push_back(plate_result(whole, std::move(reading)));
    return results;
  }
  PipelineReading reading = anpr_r.predict(as_three_channel(img));
  timings.reader = seconds_between(read_start, Clock::now());
  results.push_back(plate_result(whole, std::move(reading)));
  return results;
}

}  // namespace

bool is_v14_ocr(const PipelineReader& reader) {
  std::string name = reader.class_name();
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("v14") != std::string::npos;
}

cv::Mat as_three_channel(const cv::Mat& picture) {
  if (picture.depth() != CV_8U) throw ValueError("Picture must hold 8-bit values");
  switch (picture.channels()) {
    case 3:
      // This result shares its pixels with the argument, whereas the two conversions below return
      // new ones.
      return picture;
    case 1: {
      cv::Mat colour;
      cv::cvtColor(picture, colour, cv::COLOR_GRAY2BGR);
      return colour;
    }
    case 4: {
      cv::Mat colour;
      cv::cvtColor(picture, colour, cv::COLOR_BGRA2BGR);
      return colour;
    }
    default:
      throw ValueError("Picture must have 1, 3 or 4 channels");
  }
}

ANPRResult run_pipeline(const PipelineDetector* anpr_d, const PipelineReader* anpr_r,
                        const cv::Mat& img, MMCBackend* mmc) {
  Timings timings;
  ANPRResult output;
  if (anpr_d != nullptr) {
    output.results = run_detector_modes(*anpr_d, anpr_r, img, timings);
  } else if (anpr_r != nullptr) {
    output.results = run_reader_only(*anpr_r, img, timings);
  }
  output.ltrb_proc_sec = round_to(timings.detector, 2);
  output.ocr_proc_sec = round_to(timings.reader, 2);
  // Without results the back-end is not called, so its figures stay empty and no error is set. The
  // call must precede the loop below, because the back-end may supply text for a plate that was
  // read as nothing.
  if (mmc != nullptr && !output.results.empty()) enrich_mmc(*mmc, img, output);
  // A box whose reading is empty was not read, whatever the reader's certainty (on things
  // that are no plate it is often sure of reading nothing): its text confidence is 0, so
  // that every text-confidence threshold drops it.
  // A zero already there stays as it is (the detector-only mode records 0.0).
  for (auto& plate : output.results) {
    // The type test guards the conversion, since get<double>() throws on a string or null. A real
    // 0.0 counts as zero and is not replaced by the integer 0.
    const bool zero = plate.ocr_conf.is_number() && plate.ocr_conf.get<double>() == 0.0;
    if (plate.ocr.empty() && !zero) plate.ocr_conf = 0;
  }
  return output;
}

}  // namespace tavrin::tavrin_anpr_sdk::detail
