/*
 * Fetches a server's detailed health reply and prints it line by line, asking for the MMC quota in
 * a second request near the end. Failures travel as exceptions: mmc_line turns its own into a
 * text, while those from the health request reach print_server_report, which swallows them. The
 * health request comes before the first output, so an unreachable server prints nothing.
 */
#include "cli/server_status_report.hpp"

#include <chrono>

#include "cli/reply_text.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/json_text.hpp"

namespace tavrin::cli {
namespace {

// Set for connecting and for stalls separately, and anew for each request, so it is not a limit on
// the whole report.
constexpr std::chrono::seconds kStatusTimeout(5);

// GET without the token; the JSON object of a 2xx answer. Throws for everything else.
Reply get_json(const std::string& url) {
  http::ClientRequest request;
  request.url = url;
  request.schemes = http::Schemes::http_and_https;
  request.connect_timeout = kStatusTimeout;
  request.stall_timeout = kStatusTimeout;
  const http::ClientResponse answer = http::perform(request);
  if (answer.status < 200 || answer.status > 299) {
    throw RuntimeError("HTTP Error " + std::to_string(answer.status));
  }
  Reply reply = parse_json_text(answer.body);
  // Arrays, numbers and text are valid JSON too, but the callers look up keys, so they are turned
  // away here.
  if (!reply.is_object()) throw ValueError("the reply is not a JSON object");
  return reply;
}

std::string mmc_line(const std::string& url, const Reply& health) {
  // When both keys are present mmc_available decides; mmc_enabled is read only when the first is
  // missing, and with neither the answer is false.
  const Reply available = health.contains("mmc_available") ? health["mmc_available"]
                                                           : value_or(health, "mmc_enabled", false);
  if (!is_true(available)) return "Unavailable";
  try {
    const Reply status = get_json(url + "/api/mmc/status");
    // One of the three keys is enough, and the missing ones count as 0. With calls 3, limit 100
    // and no mmc_remaining the text is "Available (3/100 today, 0 remaining)"; the remainder is
    // not worked out from the other two.
    if (status.contains("mmc_calls_today") || status.contains("mmc_daily_limit") ||
        status.contains("mmc_remaining")) {
      return "Available (" + value_text(value_or(status, "mmc_calls_today", 0)) + "/" +
             value_text(value_or(status, "mmc_daily_limit", 0)) + " today, " +
             value_text(value_or(status, "mmc_remaining", 0)) + " remaining)";
    }
    return "Error - " + value_text(value_or(status, "error", "unknown"));
  } catch (const std::exception&) {
    // Caught here rather than by print_server_report, so that a failed quota request still leaves
    // the version check to run.
    return "Available (quota unknown)";
  }
}

void print_report(const std::string& url, const std::string& installed, std::ostream& out) {
  const Reply health = get_json(url + "/api/health?detailed=true");
  const auto text = [&](const char* key, const Reply& fallback) {
    return value_text(value_or(health, key, fallback));
  };
  out << "  Version:  " << text("version", "?") << "\n"
      << "  Detector: " << text("detector_version", "?") << " (" << text("sdk_version", "?")
      << ")\n"
      << "  OCR:      " << text("ocr_version", "?") << "\n"
      << "  Region:   " << text("region", "?") << "\n"
      << "  Threads:  " << text("threads", "?") << "\n"
      << "  Requests: " << text("requests_served", 0) << "\n"
      << "  Errors:   " << text("errors", 0) << "\n"
      << "  Uptime:   " << uptime_text(value_or(health, "uptime", 0)) << "\n";
  const Reply check = value_or(health, "health_check", Reply::object());
  if (is_true(check)) {
    out << "  Health:   " << (is_true(value_or(check, "healthy", false)) ? "OK" : "UNHEALTHY")
        << "\n";
    const Reply memory = value_or(check, "memory_mb", 0);
    if (is_true(memory)) out << "  Memory:   " << fixed_decimals(memory, 0) << " MB\n";
  }
  out << "  MMC:      " << mmc_line(url, health) << "\n";
  const std::string running = text("version", "?");
  // A plain text comparison: an older and a newer server both get the warning. The placeholders
  // "?" and "unknown" mean that one side is not known, so nothing can be compared.
  if (running != "?" && installed != "unknown" && running != installed) {
    out << "\n  WARNING: Version mismatch!\n"
        << "    Running server:    " << running << "\n"
        << "    Installed package: " << installed << "\n"
        << "    Run: tv-anpr server upgrade\n";
  }
}

}  // namespace

void print_server_report(const std::string& url, const std::string& installed_version,
                         std::ostream& out) {
  try {
    print_report(url, installed_version, out);
  } catch (const std::exception&) {
    // The lines printed so far stand; the report just ends.
  }
}

}  // namespace tavrin::cli
