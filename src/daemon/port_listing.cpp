/*
 * Asks the system's tools for listening TCP sockets and turns their text into listeners.
 * list_listening_ports runs the tools in turn, hands the output to the parser for its format and
 * keeps one listener per port. The parsers split text into lines and fields as views into that
 * output and copy only the address into each Listener, so results outlive the text. Lines that do
 * not parse, or name no PID, are dropped silently.
 */
#include "daemon/port_listing.hpp"

#include <charconv>
#include <chrono>
#include <regex>
#include <set>
#include <sstream>

#include "core/child_process.hpp"
#include "core/program_lookup.hpp"
#include "daemon/pid_file.hpp"

namespace tavrin::daemon {
namespace {

constexpr auto kToolTimeLimit = std::chrono::seconds(20);

// Runs of blanks count as one separator and give no empty fields. The views point into `line`,
// which must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r\v\f", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t\r\v\f", at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return fields;
}

// "a\nb\n" gives two lines, without an empty one after the final newline; an empty line in the
// middle is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "127.0.0.1:8000", "[::1]:8000", "*:8000", ":::8000", "127.0.0.1%lo:8000" into address and
// port; nullopt when the text after the last ":" is no port above 0.
std::optional<std::pair<std::string, int>> split_address(std::string_view field) {
  const std::size_t colon = field.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = whole_number(field.substr(colon + 1));
  if (!port || *port <= 0 || *port > 65535) return std::nullopt;
  std::string_view address = field.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  address = address.substr(0, address.find('%'));  // interface suffix
  return std::pair{std::string(address), *port};
}

struct ToolRun {
  bool ok = false;  // ran, exited 0 and printed something other than white space
  std::string out;
};

// A tool that is not on the path, throws, exits non-zero or prints only blanks gives ok = false,
// so the caller can try the next without handling exceptions.
ToolRun run_tool(const std::string& name, const std::vector<std::string>& args) {
  const auto program = find_on_path(name);
  if (!program) return {};
  try {
    std::vector<std::string> argv = {name};
    argv.insert(argv.end(), args.begin(), args.end());
    process::RunOutcome outcome = process::run_to_end(*program, argv, kToolTimeLimit);
    const bool printed = outcome.out.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
    return {outcome.exit_code == 0 && printed, std::move(outcome.out)};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::optional<int> extract_pid_from_ss_line(std::string_view line) {
  static const std::regex kPidPattern("pid=(\\d+)");
  std::match_results<std::string_view::const_iterator> match;
  if (std::regex_search(line.begin(), line.end(), match, kPidPattern)) {
    // The digits still pass through parse_pid, which refuses 0 and numbers too large for an int.
    return parse_pid(std::string_view(&*match[1].first, static_cast<std::size_t>(match[1].length())));
  }
  const auto fields = fields_of(line);
  if (fields.empty()) return std::nullopt;
  const std::string_view last = fields.back();
  const auto number = whole_number(last.substr(0, last.find('/')));
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

std::vector<Listener> parse_ss_listing(std::string_view output) {
  std::vector<Listener> listeners;
  for (const std::string_view line : lines_of(output)) {
    // Title lines lack this word and are skipped along with sockets in other states.
    if (line.find("LISTEN") == std::string_view::npos) continue;
    for (const std::string_view field : fields_of(line)) {
      if (field.find(':') == std::string_view::npos || field.starts_with('(')) continue;
      const auto address = split_address(field);
      if (!address) break;
      if (const auto pid = extract_pid_from_ss_line(line)) {
        listeners.push_back({address->first, address->second, *pid});
      }
      break;
    }
  }
  return listeners;
}

std::vector<Listener> parse_lsof_listing(std::string_view output) {
  std::vector<Listener> listeners;
  const auto lines = lines_of(output);
  // Starts at 1 to pass over the title line; empty output makes the loop run zero times.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = fields_of(lines[i]);
    // The PID is the second field and the address the ninth, so a shorter line cannot be used.
    if (fields.size() <= 8) continue;
    const auto pid = parse_pid(fields[1]);
    if (!pid) continue;
    if (const auto address = split_address(fields[8])) {
      listeners.push_back({address->first, address->second, *pid});
    }
  }
  return listeners;
}

std::vector<Listener> list_listening_ports() {
  std::vector<Listener> collected;
  // The first tool that succeeds decides, even if no listener can be parsed from its output: a
  // lone title line from ss still keeps netstat from running.
  if (ToolRun ss = run_tool("ss", {"-tlnp"}); ss.ok) {
    collected = parse_ss_listing(ss.out);
  } else if (ToolRun netstat = run_tool("netstat", {"-tlnp"}); netstat.ok) {
    collected = parse_ss_listing(netstat.out);
  } else if (ToolRun lsof = run_tool("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"}); lsof.ok) {
    collected = parse_lsof_listing(lsof.out);
  }
  std::vector<Listener> listeners;
  std::set<int> seen;
  for (Listener& listener : collected) {
    if (seen.insert(listener.port).second) listeners.push_back(std::move(listener));
  }
  return listeners;
}

// Searches the list after duplicates of a port are removed, so a process sharing a port with one
// listed earlier is not found by that port. Each call runs the tools again.
std::optional<Listener> listener_of_pid(int pid) {
  for (Listener& listener : list_listening_ports()) {
    if (listener.pid == pid) return std::move(listener);
  }
  return std::nullopt;
}

std::optional<Listener> listener_on_port(int port) {
  for (Listener& listener : list_listening_ports()) {
    if (listener.port == port) return std::move(listener);
  }
  return std::nullopt;
}

}  // namespace tavrin::daemon
