// The records the one-call pipeline returns: one PlateResult per plate and the ANPRResult
// around them, with JSON forms that keep the fixed key order ("ocr", "ocr_conf", "ltrb",
// "ltrb_conf", then the make/model/colour fields).
//
//   nlohmann::ordered_json json = tavrin::tavrin_anpr_from_cv2(det, reader, bgr);
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

struct PlateResult {
  std::string ocr;  // empty in detector-only mode
  // The reader's confidence as given (an integer 0 to 100 from the library's reader); the
  // real 0.0 in detector-only mode; a real after it was filled from the back-end's reading.
  nlohmann::ordered_json ocr_conf = 0.0;
  std::array<int, 4> ltrb{};  // left, top, right, bottom in pixels
  int ltrb_conf = 0;          // detection score x 100, truncated; 100 in reader-only mode
  // The back-end's per-plate fields in its order (an object; empty without a back-end).
  nlohmann::ordered_json mmc = nlohmann::ordered_json::object();
};

struct ANPRResult {
  std::vector<PlateResult> results;
  double ltrb_proc_sec = 0.0;  // detector time, rounded to two decimals
  double ocr_proc_sec = 0.0;   // reading time, rounded to two decimals
  // Timing and quota figures copied from the back-end's answer, in their fixed order.
  nlohmann::ordered_json mmc_figures = nlohmann::ordered_json::object();
  std::optional<std::string> mmc_error;  // why the make/model/colour step failed
};

void to_json(nlohmann::ordered_json& json, const PlateResult& plate);
void to_json(nlohmann::ordered_json& json, const ANPRResult& result);

}  // namespace tavrin
