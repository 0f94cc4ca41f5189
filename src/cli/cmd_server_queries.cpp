/*
 * Asks a running server over its HTTP API and prints the reply as labelled lines. The health and
 * MMC commands share one request path that takes a printing function, while the region command
 * either sends a change or makes up to two reads. Values are looked up with a fallback for a
 * missing key, so a reply lacking some fields still prints. Exceptions from the requests are
 * caught here and become lines on `out`.
 */
#include "cli/cmd_server_queries.hpp"

#include <string>

#include "cli/reply_text.hpp"
#include "cli/server_api.hpp"

namespace tavrin::cli {
namespace {

// Stands in for the server's own list when the region groups cannot be fetched.
constexpr const char* kFallbackRegions =
    "Available: univ, euplus, eu, asia, africa, oceania, exussr, na, korea, china, japan, "
    "+ country codes";

void print_unreachable(const std::string& base, const std::exception& error, std::ostream& out) {
  out << "Error: Could not reach server at " << base << " (" << error.what() << ")\n";
}

// One of the three keys is enough: the usage line then fills the missing ones with 0.
bool has_quota(const Reply& reply) {
  return reply.contains("mmc_calls_today") || reply.contains("mmc_daily_limit") ||
         reply.contains("mmc_remaining");
}

void print_health(const Reply& reply, std::ostream& out) {
  const auto line = [&](const char* label, const char* key, const Reply& fallback) {
    out << label << value_text(value_or(reply, key, fallback)) << "\n";
  };
  line("Status:    ", "status", "?");
  line("Version:   ", "version", "?");
  line("SDK:       ", "sdk_version", "?");
  line("Detector:  ", "detector_version", "?");
  line("OCR:       ", "ocr_version", "?");
  line("Region:    ", "region", "?");
  line("Threads:   ", "threads", "?");
  line("Requests:  ", "requests_served", 0);
  line("Errors:    ", "errors", 0);
  out << "Uptime:    " << uptime_text(value_or(reply, "uptime", 0)) << "\n";
  // A reply without a health_check object, or with an empty one, prints neither the Healthy nor
  // the Memory line.
  const Reply check = value_or(reply, "health_check", Reply::object());
  if (check.is_object() && !check.empty()) {
    out << "Healthy:   " << (is_true(value_or(check, "healthy", false)) ? "Yes" : "No") << "\n";
    const Reply memory = value_or(check, "memory_mb", nullptr);
    if (is_true(memory)) out << "Memory:    " << fixed_decimals(memory, 0) << " MB\n";
  }
  // mmc_available decides whenever the key is present, even when its value is false; mmc_enabled
  // is read only when it is missing.
  const Reply mmc = reply.contains("mmc_available") ? reply["mmc_available"]
                                                    : value_or(reply, "mmc_enabled", false);
  out << "MMC:       " << (is_true(mmc) ? "Available" : "Unavailable") << "\n";
}

void print_mmc(const Reply& reply, std::ostream& out) {
  const bool available = is_true(value_or(reply, "available", false));
  out << "MMC:       " << (available ? "Available" : "Unavailable") << "\n";
  if (has_quota(reply)) {
    out << "Usage:     " << value_text(value_or(reply, "mmc_calls_today", 0)) << "/"
        << value_text(value_or(reply, "mmc_daily_limit", 0)) << " today ("
        << value_text(value_or(reply, "mmc_remaining", 0)) << " remaining)\n";
  }
  if (available) {
    out << "Detect:    tv-anpr server detect car.jpg --mmc\n";
  } else if (value_or(reply, "backend", "") == "local") {
    // The on-device back-end needs no network, only its model and llama-server.
    out << "Note:      The on-device back-end is not ready. Run: tv-anpr mmc-setup, then "
           "tv-anpr server restart\n";
  } else {
    out << "Note:      MMC requires internet. Restart server when online.\n";
  }
}

void change_region(const std::string& base, const std::string& name, std::ostream& out) {
  try {
    const Reply reply = server_api(base + "/api/region", "PUT", Reply{{"region", name}});
    // A missing success key counts as a refusal, and the whole reply is then printed.
    if (is_true(value_or(reply, "success", false))) {
      out << "Region changed: " << value_text(value_or(reply, "previous_region", nullptr))
          << " \u2192 " << value_text(value_or(reply, "current_region", nullptr)) << "\n";
    } else {
      out << "Failed: " << value_text(reply) << "\n";
    }
  } catch (const std::exception& error) {
    out << "Error: " << error.what() << "\n";
  }
}

// The two requests fail separately. Without the first there is nothing to show and the function
// ends; if only the second fails, the region is already printed and the fixed list follows it.
void show_region(const std::string& base, std::ostream& out) {
  try {
    const Reply reply = server_api(base + "/api/region");
    const Reply default_region = value_or(reply, "default_region", "?");
    out << "Region:    " << value_text(default_region) << "\n";
    const Reply active = value_or(reply, "active_region", nullptr);
    // Compared with the raw default, not with the "?" that may be shown above. With default eu, an
    // active eu adds no line and an active korea prints a second one.
    if (is_true(active) && active != value_or(reply, "default_region", nullptr)) {
      out << "Active:    " << value_text(active) << "\n";
    }
  } catch (const std::exception& error) {
    print_unreachable(base, error, out);
    return;
  }
  try {
    const Reply groups = value_or(server_api(base + "/api/regions"), "internal_groups",
                                  Reply::array());
    if (!is_true(groups)) return;
    std::string listed;
    // The separator goes before each group but the first: univ and eu give "univ, eu".
    for (const Reply& group : groups) listed += (listed.empty() ? "" : ", ") + value_text(group);
    out << "Available: " << listed << ", + 80 country codes\n";
  } catch (const std::exception&) {
    out << kFallbackRegions << "\n";
  }
}

// GETs `path` and prints the reply, or the line that the server could not be reached.
void print_reply(const ServerArgs& args, const char* path,
                 void (*print)(const Reply&, std::ostream&), std::ostream& out) {
  const std::string base = server_base_url(args);
  try {
    print(server_api(base + path), out);
  } catch (const std::exception& error) {
    print_unreachable(base, error, out);
  }
}

}  // namespace

void cmd_server_health(const ServerArgs& args, std::ostream& out) {
  print_reply(args, "/api/health?detailed=true", print_health, out);
}

void cmd_server_mmc(const ServerArgs& args, std::ostream& out) {
  print_reply(args, "/api/mmc/status", print_mmc, out);
}

void cmd_server_region(const ServerArgs& args, std::ostream& out) {
  const std::string base = server_base_url(args);
  // An empty name counts as none, so it shows the region instead of sending a change.
  if (args.name && !args.name->empty()) {
    change_region(base, *args.name, out);
  } else {
    show_region(base, out);
  }
}

}  // namespace tavrin::cli
