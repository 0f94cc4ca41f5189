// Long options given by a unique prefix of their name ("--conf" for "--confidence"), which
// CLI11 does not offer: the prefixes are spelled out in full before CLI11 parses.
#pragma once

#include <CLI/App.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::cli {

// Replaces every long option of `arguments` that names no option of the command it belongs
// to, but is the prefix of exactly one, by that option's full name ("--conf=0.7" keeps its
// value). Arguments after "--" and option values are left alone. Returns an error for a
// prefix that fits several options; unknown names are left for the parser to report.
struct AmbiguousOption {
  std::string message;      // "ambiguous option: --o could match --ocr-model, --output"
  const CLI::App* command;  // the command whose options were searched
};
[[nodiscard]] std::optional<AmbiguousOption> expand_option_prefixes(
    const CLI::App& top, std::vector<std::string>& arguments);

}  // namespace tavrin::cli
