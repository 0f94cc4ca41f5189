#include "mcp/module_log.hpp"

#include <iostream>
#include <string>

#include "core/errors.hpp"
#include "core/verbose.hpp"

namespace tavrin::mcp {
namespace {

// One write per entry, so that lines of concurrent calls never interleave.
void write_entry(std::string_view level, std::string_view message, std::string_view detail = {}) noexcept {
  try {
    std::string entry;
    entry.append(level).append(":").append(kLoggerName).append(":").append(message).append("\n");
    if (!detail.empty()) entry.append(detail).append("\n");
    std::cerr << entry << std::flush;
  } catch (...) {
    // A log line is never worth a failed tool call.
  }
}

}  // namespace

void log_debug(std::string_view message) noexcept {
  if (verbose_level_from_env() >= 1) write_entry("DEBUG", message);
}

void log_info(std::string_view message) noexcept { write_entry("INFO", message); }

void log_error(std::string_view message, const std::exception& failure) noexcept {
  try {
    write_entry("ERROR", message, "  raised as " + describe_error(failure));
  } catch (...) {
    write_entry("ERROR", message);
  }
}

}  // namespace tavrin::mcp
