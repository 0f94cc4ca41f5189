// The JSON results file of `read --json`: every kept plate of the run in one array, each
// member on its own line, indented two spaces per level, non-ASCII escaped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/plate_record.hpp"

namespace tavrin::cli {

// The file's text: "[]" for no plates; no line break after the closing bracket. Throws
// ValueError when a text is not valid UTF-8.
[[nodiscard]] std::string results_file_text(const std::vector<PlateRecord>& plates);

// Writes the text to `path` (created or replaced). Throws OSError (the system's reason) when
// it cannot be written, ValueError as results_file_text; a file left by a failed write keeps
// its old content.
void write_results_file(const std::filesystem::path& path, const std::vector<PlateRecord>& plates);

}  // namespace tavrin::cli
