/*
 * Sends a picture and its plate results to a cloud service and returns the service's JSON, and can
 * ask for the account's usage. Each enrich() overload ends in enrich_image(), which checks the
 * input, makes the JPEG bytes and times post_mmc_anpr(). The two directions of failure differ:
 * enrichment throws, while status() returns an object with an "error" key. Account, address and
 * secret are fixed in the constructors, which refuse empty credentials or an empty address.
 */
#include "mmc/cloud_client.hpp"

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/http_client.hpp"
#include "core/json_text.hpp"
#include "mmc/cloud_reply.hpp"
#include "mmc/jpeg_upload.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kCrlf = "\r\n";

void check_credentials(const std::string& user_name, const std::string& signature) {
  if (user_name.empty() || signature.empty()) throw ValueError("Invalid credentials");
}

// The multipart/form-data body: the account as JSON, the image, the plate queries as JSON.
std::string multipart_body(const std::string& boundary, const std::string& user_json,
                           std::string_view image, const std::string& plates_json) {
  std::string body;
  // An estimate that saves reallocations; 512 leaves room for the fixed headers and boundaries. A
  // longer body would still be built correctly.
  body.reserve(image.size() + user_json.size() + plates_json.size() + 512);
  // Each part opens with "--" and the boundary, and an empty line separates its headers from its
  // content. Only the closing line has a further "--" at its end. The line breaks must be CRLF, as
  // multipart requires.
  body.append("--").append(boundary).append(kCrlf);
  body.append("Content-Disposition: form-data; name=\"user\"").append(kCrlf);
  body.append("Content-Type: application/json").append(kCrlf).append(kCrlf);
  body.append(user_json).append(kCrlf);
  body.append("--").append(boundary).append(kCrlf);
  body.append("Content-Disposition: form-data; name=\"image\"; filename=\"i.jpg\"").append(kCrlf);
  body.append("Content-Type: image/jpeg").append(kCrlf).append(kCrlf);
  // Appended with its length, so zero bytes within the JPEG are kept.
  body.append(image);
  body.append(kCrlf).append("--").append(boundary).append(kCrlf);
  body.append("Content-Disposition: form-data; name=\"anpr_results\"").append(kCrlf);
  body.append("Content-Type: application/json").append(kCrlf).append(kCrlf);
  body.append(plates_json).append(kCrlf);
  body.append("--").append(boundary).append("--").append(kCrlf);
  return body;
}

// A request that may speak plain HTTP (the service's address is a setting) and waits
// `timeout` seconds to connect and for each stall of the answer.
http::ClientRequest service_request(std::string url, int timeout) {
  http::ClientRequest request;
  request.url = std::move(url);
  request.schemes = http::Schemes::http_and_https;
  request.connect_timeout = std::chrono::seconds(timeout);
  request.stall_timeout = std::chrono::seconds(timeout);
  return request;
}

// Redirects such as 302 count as errors too, which matters where they are not followed.
bool is_error_status(long status) { return status < 200 || status > 299; }

// "Connection failed: " for a request that never reached the service, else
// "Request failed: ", each with the failure's own text.
[[noreturn]] void throw_request_failure(const std::exception& error) {
  // The cast gives null for any other kind of exception, which then gets the "Request failed: "
  // text.
  const auto* transfer_error = dynamic_cast<const http::TransferError*>(&error);
  const bool undelivered =
      transfer_error != nullptr && transfer_error->failure() == http::Failure::not_delivered;
  throw RuntimeError((undelivered ? "Connection failed: " : "Request failed: ") +
                     std::string(error.what()));
}

std::string status_failure(const http::ClientResponse& answer) {
  // The service's own message takes precedence; the fixed texts below serve only when the body
  // yields none.
  if (std::string message = mmc::error_message(answer.body); !message.empty()) return message;
  switch (answer.status) {
    case 429:
      return "Daily quota exceeded";
    case 401:
      return "Unauthorized - check MMC secret";
    default:
      return "MMC server error (" + std::to_string(answer.status) + ")";
  }
}

// The service's reply as the enrichment result: "error" alone is a failure, "error" beside
// the results is kept as "mmc_error".
nlohmann::ordered_json enrichment_reply(std::string_view body) {
  nlohmann::ordered_json reply = mmc::reply_object(body);
  const auto error = reply.find("error");
  // {"error": "x"} alone throws, whereas {"error": "x", "results": []} is returned.
  if (error != reply.end() && !reply.contains("results")) {
    throw RuntimeError("MMC cloud error: " + mmc::text_of(*error));
  }
  // The original "error" stays in the reply; "mmc_error" is added beside it only when is_set()
  // accepts the value.
  if (error != reply.end() && mmc::is_set(*error)) reply["mmc_error"] = *error;
  return reply;
}

}  // namespace

tv_anpr_mmc::tv_anpr_mmc(std::string user_name, std::string signature, std::string mmc_secret)
    : user_(std::move(user_name)),
      sig_(std::move(signature)),
      mmc_secret_(std::move(mmc_secret)),
      clock_(&std::chrono::system_clock::now) {
  // Checked first, so that bad credentials are reported before the environment is read.
  check_credentials(user_, sig_);
  auto settings = mmc::cloud_settings_from_env();
  url_ = std::move(settings.url);
  hdr_ = std::move(settings.secret_header);
  if (url_.empty()) throw RuntimeError("MMC endpoint unavailable");
}

// Takes the address, the header name and the clock from the caller and does not read the
// environment.
tv_anpr_mmc::tv_anpr_mmc(std::string user_name, std::string signature, std::string mmc_secret,
                         mmc::CloudSettings settings, Clock clock)
    : user_(std::move(user_name)),
      sig_(std::move(signature)),
      mmc_secret_(std::move(mmc_secret)),
      url_(std::move(settings.url)),
      hdr_(std::move(settings.secret_header)),
      clock_(std::move(clock)) {
  check_credentials(user_, sig_);
  if (url_.empty()) throw RuntimeError("MMC endpoint unavailable");
}

MMCEnrichResult tv_anpr_mmc::enrich(const cv::Mat& bgr, const std::vector<MMCPlateQuery>& queries) {
  // Starts as an array and not as null, though an empty query list is still refused further on
  // with "Empty ANPR results".
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& query : queries) list.push_back(query);
  return enrich(bgr, list);
}

MMCEnrichResult tv_anpr_mmc::enrich(const cv::Mat& picture,
                                    const nlohmann::ordered_json& anpr_results, int timeout) {
  return enrich_image(picture, anpr_results, timeout);
}

MMCEnrichResult tv_anpr_mmc::enrich(std::string_view encoded_image,
                                    const nlohmann::ordered_json& anpr_results, int timeout) {
  return enrich_image(encoded_image, anpr_results, timeout);
}

// One body for both kinds of image, a matrix or encoded bytes; the choice between them is left to
// the to_jpeg_bytes() overloads.
template <typename Image>
MMCEnrichResult tv_anpr_mmc::enrich_image(const Image& image,
                                          const nlohmann::ordered_json& anpr_results, int timeout) {
  // Null passes this test but counts as empty in the next, so it gives the ValueError and not the
  // TypeError.
  if (!anpr_results.is_null() && !anpr_results.is_array()) {
    throw TypeError("anpr_results must be a list");
  }
  if (anpr_results.empty()) throw ValueError("Empty ANPR results");
  const std::string img_bytes = mmc::to_jpeg_bytes(image);
  if (img_bytes.empty()) throw ValueError("Invalid image");
  // Started after the JPEG is ready, so the time covers the exchange with the service but not the
  // image conversion.
  const auto start = std::chrono::steady_clock::now();
  MMCEnrichResult result = post_mmc_anpr(img_bytes, anpr_results, timeout);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // Seconds with three decimals: 1.23456 becomes 1.235. A key of the same name in the reply is
  // overwritten.
  result["_client_sec"] = round_to(elapsed.count(), 3);
  return result;
}

nlohmann::ordered_json tv_anpr_mmc::post_mmc_anpr(std::string_view img_bytes,
                                                  const nlohmann::ordered_json& anpr_results,
                                                  int timeout) const {
  http::ClientResponse answer;
  try {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch());
    // A clock reading of 1000 ms gives "----B1000", which appears in the body as "------B1000".
    // Header and body must use this same string.
    const std::string boundary = "----B" + std::to_string(millis.count());
    // Redirects are not followed: the request carries the signature and the secret header,
    // which must not go on to whatever address a redirect names.
    http::ClientRequest request = service_request(url_, timeout);
    request.method = "POST";
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    // Sent only when both the header's name and its value are known.
    if (!mmc_secret_.empty() && !hdr_.empty()) request.headers.push_back({hdr_, mmc_secret_});
    request.body = multipart_body(
        boundary, to_json_text(nlohmann::ordered_json{{"user_id", user_}, {"signature", sig_}}),
        img_bytes, to_json_text(nlohmann::ordered_json{{"results", anpr_results}}));
    answer = http::perform(request);
  } catch (const std::exception& error) {
    throw_request_failure(error);
  }
  // Thrown outside both try blocks, so the status text reaches the caller without a "Request
  // failed: " prefix.
  if (is_error_status(answer.status)) throw RuntimeError(status_failure(answer));
  try {
    return enrichment_reply(answer.body);
  } catch (const std::exception& error) {
    // An error reported in the reply passes through here as well and reads "Request failed: MMC
    // cloud error: ...".
    throw_request_failure(error);
  }
}

nlohmann::ordered_json tv_anpr_mmc::status(int timeout) const {
  try {
    http::ClientRequest request =
        service_request(mmc::usage_request_url(mmc::usage_address(url_), user_, sig_), timeout);
    request.follow_redirects = true;  // the query carries no header secret
    const http::ClientResponse answer = http::perform(request);
    if (is_error_status(answer.status)) {
      const std::string message = mmc::error_message(answer.body);
      // A refusal is returned in the same form as a caught exception, so callers need only look
      // for "error".
      return {{"error", !message.empty()
                            ? message
                            : "Usage check failed (" + std::to_string(answer.status) + ")"}};
    }
    const auto reply = mmc::reply_object(answer.body);
    nlohmann::ordered_json usage = nlohmann::ordered_json::object();
    // Just these three keys are passed on; one that the service left out is present as null.
    for (const char* key : {"mmc_daily_limit", "mmc_calls_today", "mmc_remaining"}) {
      usage[key] = reply.value(key, nlohmann::ordered_json());
    }
    return usage;
  } catch (const std::exception& error) {
    // Covers building the address, the transfer and reading the reply, so a standard exception
    // from any of them becomes an "error" entry.
    return {{"error", error.what()}};
  }
}

std::shared_ptr<tv_anpr_mmc> create_mmc_trusted(const std::string& user_name,
                                                const std::string& signature,
                                                const std::string& mmc_secret) {
  check_credentials(user_name, signature);
  // The constructor without settings is used, so the address and header name come from the
  // environment, and RuntimeError is thrown when the address is empty.
  return std::make_shared<tv_anpr_mmc>(user_name, signature, mmc_secret);
}

}  // namespace tavrin
