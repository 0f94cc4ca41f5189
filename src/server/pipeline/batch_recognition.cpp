/*
 * Recognises the images of one upload form together: each is submitted to the pool, then the
 * results are collected in upload order. An image that fails at either stage becomes a failed item
 * in its own place, so the others still get their answers. Only a batch over the size limit is
 * refused as a whole, before any work is submitted.
 */
#include "server/pipeline/batch_recognition.hpp"

#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "server/http/http_error.hpp"
#include "server/pipeline/recognise_on_pool.hpp"
#include "server/pipeline/recognition_envelope.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

// One upload on its way through the pool: its recognition, or why it could not be submitted.
struct Submitted {
  std::string filename;
  std::future<PipelineResult> done;
  // Null when the submission went through; when set, `done` holds no result and must not be waited
  // on.
  std::exception_ptr refused;
};

// The index counts accepted uploads from zero, so a nameless third image becomes "image_2".
std::string filename_of(const http::FormPart& part, std::size_t index) {
  return part.filename.empty() ? "image_" + std::to_string(index) : part.filename;
}

// "index", "filename", "success" true, then the envelope's fields in their order.
Json success_item(std::size_t index, const std::string& filename, const ANPRResponse& envelope) {
  Json item = {{"index", index}, {"filename", filename}, {"success", true}};
  const Json fields = envelope.to_json();
  // Assigning by key means an envelope field with the same name as one above would replace its
  // value.
  for (const auto& [key, value] : fields.items()) item[key] = value;
  return item;
}

Json failed_item(std::size_t index, const std::string& filename, const std::string& error) {
  // Counts per image, so a batch with three failures adds three.
  state().error_count.fetch_add(1);
  return {{"index", index}, {"filename", filename}, {"success", false}, {"error", error}};
}

http::Response recognise_batch(http::Request& request, bool use_mmc) {
  std::vector<http::FormPart*> uploads;
  for (auto& part : request.parts) {
    // Other parts are ignored, and with no images the answer is an empty list with both totals
    // zero.
    if (part.name == "images" && part.is_file()) uploads.push_back(&part);
  }
  if (uploads.size() > kMaxBatchImages) {
    throw http::HttpError(413, "Too many images: at most " + std::to_string(kMaxBatchImages) +
                                   " per batch");
  }
  const std::string client = request.client_host.value_or("unknown");
  const Json& region_field = request.params["region"];
  // A region that is not a string, such as the null default, is passed on as no region.
  const std::optional<std::string> region =
      region_field.is_string() ? std::optional(region_field.get<std::string>()) : std::nullopt;

  // Every image goes to the pool before the first answer is awaited.
  std::vector<Submitted> submitted;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    Submitted entry{filename_of(*uploads[i], i), {}, nullptr};
    try {
      // Moves the image bytes out of the request, so the part's content must not be used
      // afterwards.
      entry.done = submit_recognition(std::move(uploads[i]->content), client, region, use_mmc);
    } catch (const std::exception&) {
      entry.refused = std::current_exception();
    }
    submitted.push_back(std::move(entry));
  }

  Json items = Json::array();
  std::size_t total_plates = 0;
  for (std::size_t i = 0; i < submitted.size(); ++i) {
    Submitted& entry = submitted[i];
    try {
      if (entry.refused) std::rethrow_exception(entry.refused);
      // get() blocks until this image is done and rethrows what its recognition threw, which the
      // catch below turns into a failed item.
      const ANPRResponse envelope = build_response(entry.done.get());
      total_plates += envelope.results.size();
      items.push_back(success_item(i, entry.filename, envelope));
    } catch (const std::exception& error) {
      items.push_back(failed_item(i, entry.filename, error.what()));
    }
  }
  // The image total includes failed ones, while plates are counted from successful recognitions.
  return http::Response::json({{"total_images", uploads.size()},
                               {"total_plates", total_plates},
                               {"results", std::move(items)}});
}

}  // namespace

void add_batch_route(http::Router& router, const std::string& path, const std::string& name,
                     const std::string& group, bool use_mmc) {
  // The flag is captured by value because the handler outlives this call.
  router.add(http::Route("POST", path, name,
                         [use_mmc](http::Request& request) { return recognise_batch(request, use_mmc); })
                 .in_group(group)
                 .with_params({http::files_param("images"), http::form_param("region", nullptr)}));
}

}  // namespace tavrin::server
