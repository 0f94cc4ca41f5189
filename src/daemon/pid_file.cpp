/*
 * Keeps the server's PID in one small file. Writing goes through a temporary file and a rename, so
 * a reader finds the old content or the new, never half a number. Reading treats a missing,
 * unreadable or malformed file alike as no PID, and pid_file_exists tells whether a file is there
 * at all.
 */
#include "daemon/pid_file.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/config_dirs.hpp"
#include "core/errors.hpp"
#include "core/private_directories.hpp"
#include "daemon/server_lifecycle.hpp"

namespace tavrin::daemon {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

[[noreturn]] void throw_file_error(const std::error_code& error, const std::filesystem::path& path) {
  throw OSError(error.message() + ": '" + path.string() + "'");
}

}  // namespace

std::filesystem::path get_pid_file() { return get_config_dir() / "server.pid"; }

std::optional<int> parse_pid(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  int pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // All of the trimmed text must be used up: " 42\n" gives 42, "12x" stops at the x, and
  // 99999999999 is out of range for an int.
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<int> read_our_pid() {
  std::ifstream file(get_pid_file(), std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return parse_pid(text.str());
}

bool pid_file_exists() {
  std::error_code error;
  // The link itself is examined, so a dangling symbolic link counts as existing. An error other
  // than a missing file also gives false.
  return std::filesystem::exists(std::filesystem::symlink_status(get_pid_file(), error));
}

void write_pid_file(int pid) {
  const std::filesystem::path target = get_pid_file();
  create_private_directories(target.parent_path());
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << pid;
    // Closing here flushes the digits, so a full disk shows in the stream's state before the
    // rename; the destructor would hide it.
    file.close();
    if (!file) throw_file_error(std::error_code(errno, std::generic_category()), temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    // A failed rename must not leave the temporary file behind; `error` is kept apart so that the
    // first failure is the one reported.
    std::filesystem::remove(temporary, ignored);
    throw_file_error(error, target);
  }
}

void remove_pid_file() {
  const std::filesystem::path target = get_pid_file();
  std::error_code error;
  std::filesystem::remove(target, error);
  if (error && error != std::errc::no_such_file_or_directory) throw_file_error(error, target);
}

}  // namespace tavrin::daemon
