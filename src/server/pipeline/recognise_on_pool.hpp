// Hands one picture to process_image on the worker pool in place at this moment (a pool
// replaced by PUT /api/threads is used from the next submission on).
//
//   auto done = submit_recognition(std::move(bytes), "10.0.0.7", std::nullopt, false);
//   PipelineResult result = done.get();   // process_image's errors come out of get()
#pragma once

#include <future>
#include <optional>
#include <string>

#include "server/pipeline/pipeline_records.hpp"

namespace tavrin::server {

// Throws RuntimeError "Worker pool not running" when there is no pool.
[[nodiscard]] std::future<PipelineResult> submit_recognition(std::string image_bytes,
                                                             std::string client_ip,
                                                             std::optional<std::string> region,
                                                             bool use_mmc);

}  // namespace tavrin::server
