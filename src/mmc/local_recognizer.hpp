// The on-device make/model/colour back-end: for every plate it sends a vehicle-sized region
// around the plate box, as a JPEG with an instruction prompt, to a llama-server running a
// local vision-language model, and maps the JSON object of the reply to the fixed field
// record. It either uses a server that already runs (attached: `server_url` given) or owns
// one: it finds or downloads the model files and the program, starts the server on a free
// local port, waits until it is healthy and stops it on close(), destruction or process exit.
//
//   tavrin::tv_anpr_mmc_local mmc(LocalMmcOptions::attached_to("http://127.0.0.1:8080"));
//   MMCEnrichResult result = mmc.enrich(bgr, queries);  // {"results", ..., "mmc_backend"}
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mmc/llama_server_process.hpp"
#include "recognition/pipeline_interfaces.hpp"

namespace tavrin {

struct LocalMmcOptions {
  std::optional<std::string> model_path;   // none or empty: the resolved model file
  std::optional<std::string> mmproj_path;  // none or empty: the resolved projector file
  std::optional<std::string> server_url;   // given: attached to that server
  std::optional<std::string> server_bin;   // the program; default: the lookup's answer
  int n_gpu_layers = 99;
  int ctx = 4096;
  std::string host = "127.0.0.1";
  std::optional<int> port;  // none or 0: a free port
  double startup_timeout = 180.0;
  double mmc_expand = 12.0;
  int target_long = 1280;
  int max_new_tokens = 160;
  int jpeg_quality = 90;
  std::optional<std::string> sha256_llm;
  std::optional<std::string> sha256_mmproj;
  std::optional<std::string> hf_endpoint;
  bool allow_download = true;
  mmc::ServerWaits waits;  // the fixed waits of an owned server

  // The options of a recogniser attached to the server at `url`, all else by default.
  [[nodiscard]] static LocalMmcOptions attached_to(std::string url) {
    LocalMmcOptions options;
    options.server_url = std::move(url);
    return options;
  }
};

class tv_anpr_mmc_local final : public MMCBackend {
 public:
  // Attached: nothing is contacted. Owning: resolves the model files (may download), finds
  // the program, starts it and returns once it is healthy. Throws what the file resolution
  // throws, FileNotFoundError "llama-server not found: <bin>", RuntimeError
  // "llama-server exited early (code N)", TimeoutError "llama-server not ready within <t>s"
  // (the child stopped).
  explicit tv_anpr_mmc_local(const LocalMmcOptions& options = {});
  tv_anpr_mmc_local(const tv_anpr_mmc_local&) = delete;
  tv_anpr_mmc_local& operator=(const tv_anpr_mmc_local&) = delete;
  // Stops an owned server; errors are ignored.
  ~tv_anpr_mmc_local() override;

  // One chat request per query, in order; answers {"results", "mmc_model_sec",
  // "mmc_request_sec", "mmc_backend": "local"}. A reply without a usable JSON object gives
  // that plate the empty record's fields; a failed request (connection, time-out, error
  // status, reply without content) fails the whole call. Throws ValueError for a picture
  // that is not 8-bit with 3 channels. Thread-safe, also against close().
  MMCEnrichResult enrich(const cv::Mat& bgr, const std::vector<MMCPlateQuery>& queries) override;
  // The same with the queries as JSON records: "ltrb" absent, null or empty stands for the
  // whole picture; fewer than four numbers fail the call.
  MMCEnrichResult enrich(const cv::Mat& bgr, const nlohmann::ordered_json& anpr_results);

  // Stops the owned server if there is one (see LlamaServerProcess::close). Thread-safe;
  // later calls, and calls on an attached recogniser, do nothing.
  void close() override;

  [[nodiscard]] std::string server_url() const override { return server_url_; }
  [[nodiscard]] std::optional<int> port() const { return port_; }
  [[nodiscard]] bool owns_server() const { return owns_; }
  [[nodiscard]] int expand10() const { return expand10_; }
  // The owned child's process id; -1 when there is none (attached, or after close()).
  [[nodiscard]] int server_pid() const;

 private:
  // One chat request for one picture: the reply's content and the seconds it took.
  [[nodiscard]] std::pair<nlohmann::ordered_json, double> generate(const cv::Mat& picture) const;
  [[nodiscard]] MMCFields fields_for(const cv::Mat& bgr,
                                     const std::optional<std::array<double, 4>>& ltrb,
                                     double& model_seconds) const;

  bool owns_ = false;
  std::string prompt_;
  int expand10_ = 120;
  int target_long_ = 1280;
  int max_new_tokens_ = 160;
  int jpeg_quality_ = 90;
  std::string server_url_;
  std::optional<int> port_;
  std::shared_ptr<mmc::LlamaServerProcess> server_;
};

}  // namespace tavrin
