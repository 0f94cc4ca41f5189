/*
 * Turns plate boxes into vehicle fields by asking a llama-server about one picture per query. The
 * constructor settles the server address, either by attaching or by starting a child and waiting
 * for it; enrich() then takes each query through box check, crop, JPEG encoding, chat request and
 * mapping of the reply. The settings stay unchanged after construction and the timing sum is local
 * to each call, so parallel calls share no changing data here. Requests within one call run one
 * after another.
 */
#include "mmc/local_recognizer.hpp"

#include <chrono>

#include "core/errors.hpp"
#include "core/float_text.hpp"
#include "core/http_client.hpp"
#include "core/json_text.hpp"
#include "mmc/chat_exchange.hpp"
#include "mmc/jpeg_upload.hpp"
#include "mmc/llama_install.hpp"
#include "mmc/local_prompt.hpp"
#include "mmc/mmc_fields.hpp"
#include "mmc/vehicle_crop.hpp"
#include "mmc/vlm_files.hpp"

namespace tavrin {
namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Limits connecting and a stalled transfer separately; generate() sets no limit on the whole
// exchange.
constexpr auto kChatTimeout = std::chrono::seconds(180);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A given path is returned without a check here, and the digest is used just for a file that has
// to be resolved.
std::string model_file(const std::optional<std::string>& given, const char* name,
                       const std::optional<std::string>& sha256, const LocalMmcOptions& options) {
  if (given && !given->empty()) return *given;
  return mmc::resolve_file(name, sha256, options.hf_endpoint, options.allow_download);
}

// "http://host:port"; an IPv6 literal goes between brackets.
std::string base_url(const std::string& host, int port) {
  const bool bare_ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return "http://" + (bare_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A query's "ltrb": nullopt for absent, null or empty (the whole picture). Throws for
// fewer than four numbers or values that are not numbers.
std::optional<std::array<double, 4>> query_box(const ordered_json& query) {
  if (!query.is_object()) throw TypeError("each query must be a record");
  const auto found = query.find("ltrb");
  if (found == query.end() || found->is_null() || (found->is_array() && found->empty())) {
    return std::nullopt;
  }
  if (!found->is_array() || found->size() < 4) {
    throw ValueError("ltrb must hold four numbers");
  }
  std::array<double, 4> box{};
  // Numbers after the fourth are ignored.
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (!(*found)[i].is_number()) throw TypeError("ltrb must hold four numbers");
    box[i] = (*found)[i].get<double>();
  }
  return box;
}

void check_picture(const cv::Mat& bgr) {
  if (bgr.type() != CV_8UC3 || bgr.empty()) {
    throw ValueError("img must be an 8-bit height x width x 3 picture");
  }
}

}  // namespace

tv_anpr_mmc_local::tv_anpr_mmc_local(const LocalMmcOptions& options)
    : owns_(!options.server_url.has_value()),
      prompt_(mmc::local_prompt()),
      expand10_(mmc::expand_tenths(options.mmc_expand)),
      target_long_(options.target_long),
      max_new_tokens_(options.max_new_tokens),
      jpeg_quality_(options.jpeg_quality) {
  if (!owns_) {
    server_url_ = *options.server_url;
    while (server_url_.ends_with('/')) server_url_.pop_back();
    return;
  }
  // The files are resolved before the program is started, so a failure here leaves no child
  // behind.
  const std::string llm = model_file(options.model_path, mmc::LLM_FILE, options.sha256_llm, options);
  const std::string mmproj =
      model_file(options.mmproj_path, mmc::MMPROJ_FILE, options.sha256_mmproj, options);
  // The port must be known before the launch, since it goes into both the address and the command
  // line.
  port_ = options.port && *options.port != 0 ? *options.port : mmc::free_port();
  server_url_ = base_url(options.host, *port_);
  const mmc::ServerLaunch launch{.server_bin = mmc::find_server_bin(options.server_bin),
                                 .llm = llm,
                                 .mmproj = mmproj,
                                 .ngl = options.n_gpu_layers,
                                 .ctx = options.ctx,
                                 .host = options.host,
                                 .port = *port_};
  server_ = mmc::LlamaServerProcess::start(launch, options.waits);
  // If this throws, the recogniser's destructor does not run, but the already built server_ member
  // is destroyed and stops the child.
  server_->wait_ready(server_url_, options.startup_timeout);
}

tv_anpr_mmc_local::~tv_anpr_mmc_local() {
  try {
    close();
  } catch (const std::exception&) {
    // Destruction never fails; the server's own clean-up reaps the child.
  }
}

// The pointer itself is never reset, so server_pid() can read it while another thread closes; the
// process object does the locking.
void tv_anpr_mmc_local::close() {
  if (server_) server_->close();
}

int tv_anpr_mmc_local::server_pid() const { return server_ ? server_->pid() : -1; }

MMCEnrichResult tv_anpr_mmc_local::enrich(const cv::Mat& bgr,
                                          const std::vector<MMCPlateQuery>& queries) {
  ordered_json list = ordered_json::array();
  // Converting to JSON sends typed queries through the same checks as the other overload.
  for (const auto& query : queries) list.push_back(query);
  return enrich(bgr, list);
}

MMCEnrichResult tv_anpr_mmc_local::enrich(const cv::Mat& bgr, const ordered_json& anpr_results) {
  const auto start = Clock::now();
  check_picture(bgr);
  if (!anpr_results.is_array()) throw TypeError("anpr_results must be a list");
  ordered_json results = ordered_json::array();
  double model_seconds = 0.0;
  for (const auto& query : anpr_results) {
    // Each box is checked just before its own request, so a malformed third query fails the call
    // after two requests have been made, and their results are lost.
    results.push_back(fields_for(bgr, query_box(query), model_seconds));
  }
  // The request time also covers cropping and encoding, which the model time leaves out. An empty
  // query list gives empty results and a model time of 0.
  return {{"results", std::move(results)},
          {"mmc_model_sec", round_to(model_seconds, 3)},
          {"mmc_request_sec", round_to(seconds_since(start), 3)},
          {"mmc_backend", "local"}};
}

MMCFields tv_anpr_mmc_local::fields_for(const cv::Mat& bgr,
                                        const std::optional<std::array<double, 4>>& ltrb,
                                        double& model_seconds) const {
  // Pictures stay blue-green-red throughout: the crop and the scaling do not care, and the
  // JPEG encoder takes that order.
  const cv::Mat region = ltrb ? mmc::expand_crop(bgr, *ltrb, expand10_, target_long_) : bgr;
  // Kept outside the try block so that a failed request ends the whole call; just an unusable
  // answer text becomes an empty record.
  const auto [content, seconds] = generate(region);
  model_seconds += seconds;
  try {
    return mmc::to_mmc(mmc::extract_json(content));
  } catch (const std::exception&) {
    return mmc::to_mmc(ordered_json::object());
  }
}

std::pair<ordered_json, double> tv_anpr_mmc_local::generate(const cv::Mat& picture) const {
  // A whole picture arrives here at full size, so the limit on the long side is applied at this
  // point as well.
  const std::string jpeg = mmc::jpeg_encode(mmc::fit_within(picture, target_long_), jpeg_quality_);
  http::ClientRequest request;
  request.method = "POST";
  request.url = server_url_ + "/v1/chat/completions";
  // Plain http must be allowed, as the address of an owned server uses it.
  request.schemes = http::Schemes::http_and_https;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = mmc::chat_request_body(jpeg, prompt_, max_new_tokens_);
  request.connect_timeout = kChatTimeout;
  request.stall_timeout = kChatTimeout;
  const auto start = Clock::now();
  const http::ClientResponse answer = http::perform(request);
  if (answer.status < 200 || answer.status > 299) {
    throw RuntimeError("llama-server answered with status " + std::to_string(answer.status));
  }
  const ordered_json reply = parse_json_text(answer.body);
  // Taken after parsing, so the time covers the exchange and the reading of the reply.
  const double seconds = seconds_since(start);
  return {mmc::reply_content(reply), seconds};
}

}  // namespace tavrin
