#include "cli/results_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/errors.hpp"
#include "core/json_text.hpp"

namespace tavrin::cli {
namespace {

// Arrays and objects one member a line; scalars in the shared JSON text form, which keeps
// integers as integers and writes reals in their shortest round-trip form.
void write_indented(const nlohmann::ordered_json& value, std::size_t depth, std::string& text) {
  const bool is_container = value.is_array() || value.is_object();
  if (!is_container || value.empty()) {
    text += to_json_text(value);
    return;
  }
  const std::string inner((depth + 1) * 2, ' ');
  text += value.is_array() ? "[\n" : "{\n";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) text += ",\n";
    first = false;
    text += inner;
    if (value.is_object()) text += to_json_text(it.key()) + ": ";
    write_indented(*it, depth + 1, text);
  }
  text += "\n" + std::string(depth * 2, ' ') + (value.is_array() ? "]" : "}");
}

}  // namespace

std::string results_file_text(const std::vector<PlateRecord>& plates) {
  std::string text;
  write_indented(nlohmann::ordered_json(plates), 0, text);
  return text;
}

void write_results_file(const std::filesystem::path& path, const std::vector<PlateRecord>& plates) {
  const std::string text = results_file_text(plates);
  // Written beside the target and renamed over it, so a failed write leaves no torn file.
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text) || !out.flush()) {
      const std::string reason = std::strerror(errno);
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw OSError(reason);
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw OSError(error.message());
  }
}

}  // namespace tavrin::cli
