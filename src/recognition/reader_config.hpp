// The plate reader's configuration file (JSON, UTF-8): read, checked and turned into the
// typed fields the reader works with. Unknown keys are kept in `raw` and otherwise ignored.
//
//   ReaderConfig config = tavrin::reader::load_reader_config(config_path);
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::reader {

// The one message of every load failure that has no more telling message of its own.
inline constexpr std::string_view kLoadFailed = "Load failed (rv17)";

// NOLINTNEXTLINE(bugprone-exception-escape): its members move without throwing.
struct ReaderConfig {
  nlohmann::ordered_json raw;  // the whole file
  std::vector<std::string> vocab;
  nlohmann::ordered_json national_mappings;  // checked, as given; the region rules normalise it
  std::vector<float> mean;                   // kept, not applied
  std::vector<float> std;                    // kept, not applied
  int input_height = 0;
  int input_width = 0;
  std::int32_t max_seq_length = 0;  // kept, decoding does not use it
};

// Parses and checks configuration text. Required: "vocab" (array of strings),
// "national_mappings" (object of arrays of non-negative integers), "mean" and "std"
// (arrays of numbers), "input_size" (two positive integers: height, width) and
// "max_seq_length" (a 32-bit integer).
// Throws ValueError with the parser's or converter's message when the text is not UTF-8
// JSON or a "mean"/"std" entry is text that is no number; RuntimeError(kLoadFailed) for
// any other shortcoming.
[[nodiscard]] ReaderConfig parse_reader_config(std::string_view text);

// Reads the whole file and parses it as above. RuntimeError(kLoadFailed) when the file
// cannot be read.
[[nodiscard]] ReaderConfig load_reader_config(const std::filesystem::path& path);

}  // namespace tavrin::reader
