// The region the shared plate reader last read with: a recognition that names a region reads
// with that region's reader (never switching the shared one), and GET /api/region still shows
// it as the active region until the shared reader is replaced (a region change, a reload).
//
//   note_active_reader(shared, korean);   // get_ocr_for_region, for a request's region
//   std::string active = active_region(); // "korea"; the shared reader's own region after
#pragma once

#include <memory>
#include <string>

#include "server/state/region_readers.hpp"

namespace tavrin::server {

// Records that `used` read over `shared` (the shared reader in place then). Thread-safe.
void note_active_reader(const std::shared_ptr<const ServerReader>& shared,
                        const std::shared_ptr<const ServerReader>& used);

// The region last noted while its shared reader is still state().ocr; otherwise the shared
// reader's own region; "" without a reader. Thread-safe.
[[nodiscard]] std::string active_region();

}  // namespace tavrin::server
