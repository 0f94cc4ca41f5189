// The make/model/colour step of the one-call pipeline: one `enrich` call on the back-end for
// every plate of the picture, its per-plate fields merged into the plate records, its
// timing and quota figures copied into the result, and any failure kept as "mmc_error".
#pragma once

#include <opencv2/core/mat.hpp>

#include "recognition/pipeline_interfaces.hpp"
#include "recognition/pipeline_results.hpp"

namespace tavrin::tavrin_anpr_sdk::detail {

// Enriches `output` (whose plates must be non-empty) in place. Never throws: an error of
// the back-end or of its answer sets output.mmc_error ("message" for a RuntimeError,
// "Kind: message" for any other kind) and keeps what was merged before it. Thread-safe as
// far as the back-end is.
void enrich_mmc(MMCBackend& mmc_client, const cv::Mat& img, ANPRResult& output) noexcept;

}  // namespace tavrin::tavrin_anpr_sdk::detail
