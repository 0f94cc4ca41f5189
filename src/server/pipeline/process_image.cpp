#include "server/pipeline/process_image.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "core/float_text.hpp"
#include "recognition/pipeline_entry.hpp"
#include "server/pipeline/detection_images.hpp"
#include "server/pipeline/image_pixel_budget.hpp"
#include "server/pipeline/mmc_quota.hpp"
#include "server/pipeline/service_unavailable.hpp"
#include "server/pipeline/watchlist_alerts.hpp"
#include "server/state/add_log.hpp"
#include "server/state/model_management.hpp"
#include "server/state/recognition_providers.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// The picture as decoded once: it serves the recognition and the image files.
cv::Mat decode_picture(std::string_view image_bytes) {
  const std::vector<unsigned char> bytes(image_bytes.begin(), image_bytes.end());
  return tavrin_anpr_sdk::detail::decode_bgr_image(bytes);
}

// The per-plate lists of a recognition, in plate order.
struct PlateLists {
  std::vector<std::string> plates;
  std::vector<Json> confidences;
  std::vector<std::array<int, 4>> bboxes;
  Json box_confidences = Json::array();
};

PlateLists plate_lists(const std::vector<PlateResult>& results) {
  PlateLists lists;
  for (const auto& plate : results) {
    lists.plates.push_back(plate.ocr);
    lists.confidences.push_back(plate.ocr_conf);
    lists.bboxes.push_back(plate.ltrb);
    lists.box_confidences.push_back(plate.ltrb_conf);
  }
  return lists;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

void log_recognition(const std::string& client_ip, const std::vector<std::string>& plates,
                     double elapsed, const std::string& suffix) {
  if (!plates.empty()) {
    add_log(
        fmt::format("{} - Detected: {} ({:.2f}s){}", client_ip, joined(plates), elapsed, suffix),
        "success");
  } else {
    add_log(fmt::format("{} - No plates ({:.2f}s){}", client_ip, elapsed, suffix), "warning");
  }
}

// Stores the recognition in one transaction: its row, its image paths, its watchlist alerts
// and its make/model/colour data commit together or not at all, so no reader ever sees the
// row without the rest. The image files are named after the row's id and written inside the
// transaction; when it fails they are removed again.
void store_recognition(ANPRDatabase& db, PipelineResult& result, const PlateLists& lists,
                       const cv::Mat& picture, const std::optional<DetectionMMCData>& mmc_data,
                       PictureEncodings ahead) {
  auto transaction = db.begin_transaction();
  const std::int64_t id = transaction.add_detection(
      lists.plates, Json(lists.confidences), Json(lists.bboxes), result.processing_sec,
      result.detector_sec, result.ocr_sec, std::nullopt, std::nullopt, !lists.plates.empty(),
      lists.box_confidences);
  SavedImages images = save_detection_images(picture, lists.bboxes, id, std::move(ahead));
  try {
    if (!images.empty()) {
      transaction.update_image_paths(id, images.full.value_or(""),
                                     images.thumbnail.value_or(""));
    }
    std::vector<WatchlistHit> hits;
    if (!lists.plates.empty()) {
      hits = store_watchlist_alerts(transaction, lists.plates, lists.confidences, id);
    }
    if (mmc_data) transaction.update_mmc_data(id, *mmc_data);
    transaction.commit();
    result.detection_id = id;
    result.image_paths = std::move(images);
    result.watchlist_hits = std::move(hits);
  } catch (...) {
    remove_detection_images(images);
    throw;
  }
}

}  // namespace

PipelineResult process_image(std::string_view image_bytes, const std::string& client_ip,
                             const std::optional<std::string>& region, bool use_mmc) {
  ServerState& shared = state();
  // The recognition keeps its own hold on the models: a reload meanwhile frees nothing.
  const auto detector = shared.detector.load();
  if (!detector || !shared.ocr) throw ServiceUnavailable(kModelsNotLoaded);
  const auto reader = get_ocr_for_region(region);
  if (!reader) throw ServiceUnavailable(kModelsNotLoaded);  // cleared by a reload just now

  check_pixel_budget(image_bytes, shared.config->update(
                                      [](const ServerConfig& c) { return max_image_pixels(c); }));
  const cv::Mat picture = decode_picture(image_bytes);
  const MmcGate gate = mmc_gate(use_mmc);
  // The whole picture and its thumbnail are encoded while the models run, when they will be
  // written (a store gives the id that names them).
  PictureEncodings ahead;
  if (shared.db.load() && shared.results_dir.get()) ahead = encode_pictures_ahead(picture);

  const auto pipeline = recognition_providers().get().pipeline;
  const auto start = std::chrono::steady_clock::now();
  ANPRResult output = pipeline(*detector, *reader, picture, gate.backend.get());
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!gate.error.empty()) output.mmc_error = gate.error;

  PipelineResult result;
  result.processing_sec = round_to(elapsed, 3);
  result.detector_sec = round_to(output.ltrb_proc_sec, 3);
  result.ocr_sec = round_to(output.ocr_proc_sec, 3);
  result.meta = mmc_meta(output);
  const PlateLists lists = plate_lists(output.results);

  const auto db = shared.db.load();
  if (db) {
    const std::optional<DetectionMMCData> mmc_data =
        result.meta.empty() ? std::nullopt
                            : std::optional(detection_mmc_data(result.meta, output.results));
    store_recognition(*db, result, lists, picture, mmc_data, std::move(ahead));
  }

  ++shared.request_count;
  const std::string suffix = record_quota_figures(output.mmc_figures);
  note_quota_exhaustion(output, gate.backend.get());
  log_recognition(client_ip, lists.plates, elapsed, suffix);
  announce_watchlist_alerts(result.watchlist_hits, result.detection_id);
  result.results = std::move(output.results);
  return result;
}

}  // namespace tavrin::server
