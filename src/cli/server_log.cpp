#include "cli/server_log.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/file_reader.hpp"
#include "cli/interrupts.hpp"
#include "core/child_process.hpp"
#include "core/errors.hpp"
#include "core/program_lookup.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::cli {
namespace {

constexpr std::size_t kBlockBytes = 1 << 16;

// Calls `line` for each line of `text` in order; a break at the very end ends the last line.
template <typename OnLine>
void for_each_line(std::string_view text, OnLine&& line) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      line(text.substr(start));
      return;
    }
    line(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

// The line breaks in text[0, end), where `next` is the byte after them (0 at the end): a
// "\r" right before "\n" belongs to that break.
std::size_t count_breaks(std::string_view text, char next) {
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char after = i + 1 < text.size() ? text[i + 1] : next;
    if (text[i] == '\n' || (text[i] == '\r' && after != '\n')) ++breaks;
  }
  return breaks;
}

void print_all(const FileReader& file, std::size_t skip, std::ostream& out) {
  const auto emit = [&](std::string_view line) {
    if (skip > 0) {
      --skip;
    } else {
      out << line << '\n';
    }
  };
  // Whole file in blocks; the text after the last break waits for the next block, and so
  // does a final "\r", whose "\n" may open it.
  const off_t size = file.size();
  std::string carry;
  for (off_t offset = 0; offset < size; offset += static_cast<off_t>(kBlockBytes)) {
    carry += file.read_at(offset, kBlockBytes);
    std::size_t cut = carry.find_last_of("\r\n");
    if (cut != std::string::npos && cut + 1 == carry.size() && carry[cut] == '\r') {
      cut = cut == 0 ? std::string::npos : carry.find_last_of("\r\n", cut - 1);
    }
    if (cut == std::string::npos) continue;
    for_each_line(std::string_view(carry).substr(0, cut + 1), emit);
    carry.erase(0, cut + 1);
  }
  for_each_line(carry, emit);
}

void print_last(const FileReader& file, std::size_t count, std::ostream& out) {
  // Gathers blocks from the end until they hold count + 1 breaks (so the first, maybe cut,
  // line can go) or the file's start.
  off_t start = file.size();
  std::string tail;
  std::size_t breaks = 0;
  while (start > 0 && breaks <= count) {
    const off_t from = start > static_cast<off_t>(kBlockBytes) ? start - kBlockBytes : 0;
    std::string block = file.read_at(from, static_cast<std::size_t>(start - from));
    breaks += count_breaks(block, tail.empty() ? '\0' : tail.front());
    tail.insert(0, block);
    start = from;
  }
  std::vector<std::string_view> lines;
  for_each_line(tail, [&](std::string_view line) { lines.push_back(line); });
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  for (std::size_t i = first; i < lines.size(); ++i) out << lines[i] << '\n';
}

}  // namespace

void print_log_lines(const std::filesystem::path& log, long count, std::ostream& out) {
  const FileReader file(log);
  if (count > 0) {
    print_last(file, static_cast<std::size_t>(count), out);
  } else {
    print_all(file, static_cast<std::size_t>(-count), out);
  }
}

void follow_log(const std::filesystem::path& log) {
  const auto tail = find_on_path("tail");
  if (!tail) throw FileNotFoundError("No such file or directory: 'tail'");
  const InterruptEndsWait interrupt_ends_wait;
  auto child = process::ChildProcess::spawn({.program = *tail, .args = {"tail", "-f", log}});
  while (!child.wait_for(std::chrono::milliseconds(200))) {
    if (interrupt_ends_wait.interrupted()) return;  // the child is ended and reaped
  }
}

void cmd_server_logs(long count, bool follow, std::ostream& out) {
  const std::filesystem::path log = daemon::get_server_log_file();
  std::error_code error;
  if (!std::filesystem::exists(log, error)) {
    out << "No log file found\n";
    return;
  }
  if (follow) {
    follow_log(log);
  } else {
    print_log_lines(log, count, out);
  }
}

}  // namespace tavrin::cli
