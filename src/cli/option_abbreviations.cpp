/*
 * Walks the arguments once and replaces each unambiguous beginning of a long option with its full
 * name, in place. The walk follows command words down into their subcommands, because options are
 * looked up in the command reached so far. A separate value after a known option is stepped over,
 * so that it is not mistaken for an option or a command. An ambiguous beginning ends the walk with
 * a message and the command it was looked up in.
 */
#include "cli/option_abbreviations.hpp"

#include <CLI/Option.hpp>
#include <utility>

namespace tavrin::cli {
namespace {

// A flag expects no value, whatever its type size says.
bool takes_value(const CLI::Option& option) { return option.get_expected_max() > 0; }

// The option of `app` whose long name is `name` exactly, or else the only one it begins.
// Sets `ambiguous` to the candidates' names when several begin with it.
const CLI::Option* find_long_option(const CLI::App& app, const std::string& name,
                                    std::string& full_name, std::vector<std::string>& ambiguous) {
  const CLI::Option* prefix_match = nullptr;
  std::vector<std::string> candidates;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& long_name : option->get_lnames()) {
      // An exact name wins at once, even when longer names that begin with it were already
      // collected.
      if (long_name == name) {
        full_name = long_name;
        return option;
      }
      if (long_name.rfind(name, 0) == 0) {
        prefix_match = option;
        full_name = long_name;
        candidates.push_back("--" + long_name);
      }
    }
  }
  // In mmc-setup, --llama-t begins only llama-tag and is taken, while --llama begins both
  // llama-variant and llama-tag and is ambiguous.
  if (candidates.size() == 1) return prefix_match;
  if (candidates.size() > 1) ambiguous = candidates;
  return nullptr;
}

const CLI::App* find_command(const CLI::App& parent, const std::string& name) {
  // The filter that accepts everything is needed: without one, CLI11 returns only the subcommands
  // already parsed.
  for (const CLI::App* command : parent.get_subcommands([](const CLI::App*) { return true; })) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

}  // namespace

std::optional<AmbiguousOption> expand_option_prefixes(const CLI::App& top,
                                                      std::vector<std::string>& arguments) {
  const CLI::App* current = &top;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string& argument = arguments[i];
    // What follows a bare -- is positional and must not be rewritten.
    if (argument == "--") break;
    if (argument.rfind("--", 0) == 0) {
      // For --llama-t=b10068 the equals sign is at index 9, so the name is the 7 characters
      // llama-t; the value is put back below, giving --llama-tag=b10068.
      const std::size_t equals = argument.find('=');
      const std::string name =
          argument.substr(2, equals == std::string::npos ? equals : equals - 2);
      std::string full_name;
      std::vector<std::string> ambiguous;
      const CLI::Option* option = find_long_option(*current, name, full_name, ambiguous);
      if (!ambiguous.empty()) {
        std::string listed;
        for (const std::string& candidate : ambiguous) {
          if (!listed.empty()) listed += ", ";
          listed += candidate;
        }
        std::string message = "ambiguous option: --";
        message += name;
        message += " could match ";
        message += listed;
        return AmbiguousOption{std::move(message), current};
      }
      if (option == nullptr) continue;
      std::string expanded = "--";
      expanded += full_name;
      if (equals != std::string::npos) expanded += argument.substr(equals);
      argument = std::move(expanded);
      if (takes_value(*option) && equals == std::string::npos) ++i;  // its value follows
      continue;
    }
    // Short options are not rewritten, but a separate value after one still has to be skipped.
    if (argument.size() == 2 && argument[0] == '-') {
      const CLI::Option* option = current->get_option_no_throw(argument);
      if (option != nullptr && takes_value(*option)) ++i;
      continue;
    }
    // A command word, or a subcommand word right under it ("server logs").
    if (const CLI::App* command = find_command(*current, argument)) current = command;
  }
  return std::nullopt;
}

}  // namespace tavrin::cli
