// The parsed-argument record that the tv-anpr parser hands to every command handler: the
// command name and the fields of that command's options, with their defaults.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin::cli {

// Options of `read`.
struct ReadArgs {
  std::vector<std::string> input;  // one or more files or directories, as typed
  std::string detector_model = "640p_fp32";
  std::string ocr_model = "fp32";
  std::string region = "univ";
  std::string detector_version = "v17";  // only "v17" parses; nothing reads it
  std::string ocr_version = "v17";       // only "v17" parses; nothing reads it
  std::string backend = "cpu";           // "cpu", "cuda" or "directml"
  double confidence = 0.5;               // plates below this text confidence are dropped
  std::optional<std::string> output;     // annotated copy: a file, or a directory for several
  std::optional<std::string> json;       // results file
};

struct ParsedArgs {
  std::string command;  // empty when no command was given
  ReadArgs read;        // meaningful when command == "read"
};

}  // namespace tavrin::cli
