/*
 * Formats the reader's progress lines and delivers its warnings through one process-wide sink
 * slot, which a mutex guards.
 */
#include "recognition/reader_messages.hpp"

#include <iostream>
#include <mutex>
#include <utility>

#include "core/verbose.hpp"

namespace tavrin {
namespace {

struct WarningSinkSlot {
  std::mutex mutex;
  regions::RegionWarningSink sink;
};

WarningSinkSlot& warning_sink_slot() {
  static WarningSinkSlot slot;
  return slot;
}

}  // namespace

void print_ocr_v17(std::optional<std::string_view> message) {
  print_colored_line(std::cout, kAnsiBrightCyan, "[OCR-V17] ", message.value_or("None"));
}

regions::RegionWarningSink set_reader_warning_sink(regions::RegionWarningSink sink) {
  WarningSinkSlot& slot = warning_sink_slot();
  const std::lock_guard lock(slot.mutex);
  return std::exchange(slot.sink, std::move(sink));
}

void send_reader_warning(const std::string& message) {
  regions::RegionWarningSink sink;
  {
    WarningSinkSlot& slot = warning_sink_slot();
    const std::lock_guard lock(slot.mutex);
    // The sink is copied under the lock and called after its release, so it may itself call
    // set_reader_warning_sink without deadlock. A sink replaced in between can still get this
    // message.
    sink = slot.sink;
  }
  if (sink) {
    sink(message);
  } else {
    regions::warn_to_stderr(message);
  }
}

}  // namespace tavrin
