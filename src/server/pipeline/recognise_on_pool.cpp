/*
 * Moves the picture, client text and region into the pool's task, which owns them until
 * process_image has run, so the caller need not keep its strings alive for the wait.
 */
#include "server/pipeline/recognise_on_pool.hpp"

#include <utility>

#include "server/pipeline/process_image.hpp"
#include "server/state/executor.hpp"

namespace tavrin::server {

std::future<PipelineResult> submit_recognition(std::string image_bytes, std::string client_ip,
                                               std::optional<std::string> region, bool use_mmc) {
  return executor().submit([bytes = std::move(image_bytes), client = std::move(client_ip),
                            region = std::move(region), use_mmc] {
    return process_image(bytes, client, region, use_mmc);
  });
}

}  // namespace tavrin::server
