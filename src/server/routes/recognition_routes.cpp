#include "server/routes/recognition_routes.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "core/base64.hpp"
#include "core/image_fetch.hpp"
#include "core/json_text.hpp"
#include "core/url_guard.hpp"
#include "server/http/http_error.hpp"
#include "server/pipeline/batch_recognition.hpp"
#include "server/pipeline/models_schema.hpp"
#include "server/pipeline/recognise_on_pool.hpp"
#include "server/pipeline/recognition_envelope.hpp"
#include "server/pipeline/service_unavailable.hpp"
#include "server/state/add_log.hpp"
#include "server/state/config_values.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// The two constants that tell a make/model/colour route from its plain twin.
struct Mode {
  bool use_mmc;
  const char* log_name;  // "ANPR" or "ANPR+MMC"
};
constexpr Mode kPlain{false, "ANPR"};
constexpr Mode kWithMmc{true, "ANPR+MMC"};

// The picture and region of one request, read as its kind reads them.
struct ImageInput {
  std::string bytes;
  std::optional<std::string> region;
};
using InputReader = ImageInput (*)(http::Request&);

// A region exactly as received: none when absent or null; text as it is.
std::optional<std::string> region_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw TypeError("region must be text");
  return value.get<std::string>();
}

// The first upload "image" (the parameter check made sure of one), moved out of the request.
ImageInput upload_input(http::Request& request) {
  for (auto& part : request.parts) {
    if (part.name == "image" && part.is_file()) {
      return {std::move(part.content), region_of(request.params["region"])};
    }
  }
  throw ValueError("No file part \"image\"");
}

ImageInput base64_input(http::Request& request) {
  const Base64ImageRequest data = Base64ImageRequest::from_json(request.params["data"]);
  return {decode_base64(data.image), data.region};
}

ImageInput binary_input(http::Request& request) {
  return {std::move(request.body), region_of(request.params["region"])};
}

// A fetch of a client's address holds its connection thread for up to the fetch's total
// time; at most kMaxImageFetches run at once, so that slow hosts cannot take every thread,
// and a request beyond is answered 503 at once.
constexpr int kMaxImageFetches = 8;

class FetchSlot {
 public:
  FetchSlot() {
    if (running().fetch_add(1) >= kMaxImageFetches) {
      running().fetch_sub(1);
      throw http::HttpError(503, "Too many image fetches at once, try again later");
    }
  }
  ~FetchSlot() { running().fetch_sub(1); }
  FetchSlot(const FetchSlot&) = delete;
  FetchSlot& operator=(const FetchSlot&) = delete;

 private:
  static std::atomic<int>& running() {
    static std::atomic<int> count{0};
    return count;
  }
};

// The JSON body {"url": ..., "region": ...}, read whatever its content type; the address
// passes the guard before anything is fetched.
ImageInput url_input(http::Request& request) {
  const Json body = parse_json_text(request.body);
  if (!body.is_object()) throw TypeError("the request body must be a JSON object");
  const Json url = body.value("url", Json(nullptr));
  const Json region = body.value("region", Json(nullptr));
  if (!is_set(url)) throw http::HttpError(400, "Missing 'url' field");
  if (!url.is_string()) throw TypeError("'url' must be text");
  const http::AddressRules rules = state().image_address_rules.get();
  http::GuardedUrl target;
  try {
    target = http::reject_internal_url(url.get<std::string>(), rules);
  } catch (const http::InternalUrlRefused& refusal) {
    throw http::HttpError(400, refusal.what());
  }
  const FetchSlot slot;
  return {http::fetch_image(target, rules), region_of(region)};
}

// One handler body for every single-image route: read, recognise on the pool, answer.
http::Response recognise(http::Request& request, Mode mode, const char* kind_name,
                         InputReader read_input) {
  try {
    ImageInput input = read_input(request);
    const std::string client = request.client_host.value_or("unknown");
    std::future<PipelineResult> done =
        submit_recognition(std::move(input.bytes), client, input.region, mode.use_mmc);
    return http::Response::json(build_response(done.get()).to_json());
  } catch (const http::HttpError&) {
    throw;
  } catch (const ServiceUnavailable& unavailable) {
    throw http::HttpError(ServiceUnavailable::status(), unavailable.what());
  } catch (const std::exception& error) {
    state().error_count.fetch_add(1);
    add_log(std::string(mode.log_name) + kind_name + " error: " + error.what(), "error");
    return http::Response::json(error_response(error.what()).to_json());
  }
}

// The four single-image routes of one mode under `base` ("/api/anpr" or "/api/anpr/mmc"),
// named `name_prefix` + kind ("anpr_file", "anpr_mmc_base64", ...).
void add_single_image_routes(http::Router& router, Mode mode, const std::string& base,
                             const std::string& name_prefix, const std::string& group,
                             const std::array<const char*, 3>& descriptions) {
  const auto route = [&](const std::string& path, const std::string& kind,
                         const char* kind_name, InputReader read_input) {
    http::Route added("POST", base + path, name_prefix + kind,
                      [mode, kind_name, read_input](http::Request& request) {
                        return recognise(request, mode, kind_name, read_input);
                      });
    added.in_group(group).responds_with("ANPRResponse", true);
    return added;
  };
  router.add(route("", "file", "", upload_input)
                 .with_params({http::file_param("image"), http::form_param("region", nullptr)}));
  router.add(route("/base64", "base64", " base64", base64_input)
                 .with_params({http::body_param("data", Base64ImageRequest::schema())})
                 .described(descriptions[0]));
  router.add(route("/binary", "binary", " binary", binary_input)
                 .with_params({http::query_param("region", http::ParamType::kText, nullptr)})
                 .described(descriptions[1]));
  router.add(route("/url", "url", " URL", url_input).described(descriptions[2]));
}

constexpr std::array<const char*, 3> kPlainDescriptions = {
    "Detect plates from a base64-encoded image (local only, no MMC).",
    "Detect plates from raw binary image data (local only, no MMC).",
    "Detect plates from an image URL (local only, no MMC)."};
constexpr std::array<const char*, 3> kMmcDescriptions = {
    "Detect plates and MMC from a base64-encoded image.",
    "Detect plates and MMC from raw binary image data.",
    "Detect plates and MMC from an image URL."};

}  // namespace

void add_recognition_routes(http::Router& router) {
  add_single_image_routes(router, kPlain, "/api/anpr", "anpr_", "Detection", kPlainDescriptions);
  add_batch_route(router, "/api/anpr/batch", "anpr_batch", "Detection", false);
  add_single_image_routes(router, kWithMmc, "/api/anpr/mmc", "anpr_mmc_", "Detection + MMC",
                          kMmcDescriptions);
  add_batch_route(router, "/api/anpr/mmc/batch", "anpr_mmc_batch", "Detection + MMC", true);
}

}  // namespace tavrin::server
