// The cloud make/model/colour back-end: one multipart POST per scene with a JPEG of it and
// the plate queries, answered by the service's record ("results" per plate, quota figures),
// and the account's daily usage. Construction reads the service's address and the secret
// header's name from the environment (see cloud_endpoint.hpp).
//
//   auto mmc = tavrin::create_mmc_trusted(user_id, signature, secret);
//   auto result = tavrin::tavrin_anpr_from_cv2(detector, reader, bgr, mmc.get());
//   nlohmann::ordered_json usage = mmc->status();  // or {"error": text}
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mmc/cloud_endpoint.hpp"
#include "recognition/pipeline_interfaces.hpp"

namespace tavrin {

class tv_anpr_mmc final : public MMCBackend {
 public:
  // The wall clock that names each request's multipart boundary.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr int kDefaultTimeout = 10;  // seconds

  // Throws ValueError "Invalid credentials" when `user_name` or `signature` is empty,
  // RuntimeError "MMC endpoint unavailable" when TAVRIN_MMC_URL is unset or empty.
  tv_anpr_mmc(std::string user_name, std::string signature, std::string mmc_secret = "");
  // The same with the settings and the clock given (tests).
  tv_anpr_mmc(std::string user_name, std::string signature, std::string mmc_secret,
              mmc::CloudSettings settings, Clock clock = &std::chrono::system_clock::now);

  // The contract's call: a blue-green-red scene and its queries, default time-out.
  MMCEnrichResult enrich(const cv::Mat& bgr, const std::vector<MMCPlateQuery>& queries) override;

  // Sends the scene (a decoded grey, BGR or BGRA picture, or encoded image bytes) and
  // `anpr_results` (a JSON list of query records, sent unchanged) with `timeout` seconds to
  // connect and for each wait on the answer. Returns the service's reply with "_client_sec"
  // and, for a non-empty "error" beside the results, "mmc_error". Throws TypeError when
  // anpr_results is neither a list nor null, ValueError "Empty ANPR results" (before any
  // image work) or "Invalid image", RuntimeError as post_mmc_anpr. Thread-safe.
  MMCEnrichResult enrich(const cv::Mat& picture, const nlohmann::ordered_json& anpr_results,
                         int timeout = kDefaultTimeout);
  MMCEnrichResult enrich(std::string_view encoded_image, const nlohmann::ordered_json& anpr_results,
                         int timeout = kDefaultTimeout);

  // The account's usage: {"mmc_daily_limit", "mmc_calls_today", "mmc_remaining"} as the
  // service sent them (null when missing), or {"error": text}. Never throws for network or
  // service failures. Thread-safe.
  [[nodiscard]] nlohmann::ordered_json status(int timeout = kDefaultTimeout) const;

  // One enrichment request with ready JPEG bytes. Throws RuntimeError: the error answer's
  // message or the status's default text, "Connection failed: " + reason when the request
  // was not delivered, "Request failed: " + reason for every other failure.
  [[nodiscard]] nlohmann::ordered_json post_mmc_anpr(std::string_view img_bytes,
                                                     const nlohmann::ordered_json& anpr_results,
                                                     int timeout) const;

  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const std::string& header_name() const { return hdr_; }

 private:
  template <typename Image>
  MMCEnrichResult enrich_image(const Image& image, const nlohmann::ordered_json& anpr_results,
                               int timeout);

  std::string user_;
  std::string sig_;
  std::string mmc_secret_;
  std::string url_;
  std::string hdr_;
  Clock clock_;
};

// Checks the credentials first, then builds the client (which reads its settings).
[[nodiscard]] std::shared_ptr<tv_anpr_mmc> create_mmc_trusted(const std::string& user_name,
                                                              const std::string& signature,
                                                              const std::string& mmc_secret = "");

}  // namespace tavrin
