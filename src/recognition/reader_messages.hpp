// What the plate reader tells its user: the verbose progress lines ("[OCR-V17] " in bright
// cyan on standard output) and the warning sent when a requested region falls back to
// "univ". The warning goes to standard error unless the host replaces the sink (the
// Python binding turns it into a UserWarning).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recognition/region_state.hpp"

namespace tavrin {

// Writes one progress line, unconditionally; callers test their verbose level first.
// A missing message prints as "None".
void print_ocr_v17(std::optional<std::string_view> message);

// Replaces the process-wide warning sink and returns the previous one; an empty sink
// restores standard error. Thread-safe.
regions::RegionWarningSink set_reader_warning_sink(regions::RegionWarningSink sink);

// Sends a warning text to the current sink; throws what the sink throws. Thread-safe.
void send_reader_warning(const std::string& message);

}  // namespace tavrin
