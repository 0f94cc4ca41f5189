/*
 * Turns the argument list into a ParsedArgs record, or into an exit status when help, the version,
 * a missing command or a usage error ends the run. The CLI11 app is built first, with its options
 * bound to fields of the record. The arguments then get an implicit "read" where one applies, have
 * their option prefixes expanded, and are parsed. Usage errors from the expansion and from CLI11
 * share one output format.
 */
#include "cli/cli_parser.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "cli/mmc_options.hpp"
#include "cli/option_abbreviations.hpp"
#include "cli/server_options.hpp"
#include "core/version.hpp"

namespace tavrin::cli {
namespace {

constexpr const char* kProgramName = "tv-anpr";
constexpr const char* kDescription = "Tavrin ANPR CLI - License Plate Detection and Recognition";
constexpr const char* kHelpText = "show this help message and exit";

// Words that stay commands even when a file of that name exists.
constexpr std::array<std::string_view, 5> kCommandWords = {"gpu-info", "gpu-setup", "model-info",
                                                           "version", "server"};

// A dot, slash, backslash or asterisk is enough, without a look at the disk, so a mistyped
// "phto.jpg" still counts as a path. Other words must name something that exists. An empty
// argument is tested as the current folder, and a file system error counts as "does not exist"
// instead of throwing.
bool looks_like_path(const std::string& argument) {
  if (argument.find_first_of("./\\*") != std::string::npos) return true;
  std::error_code error;
  return std::filesystem::exists(argument.empty() ? "." : argument, error);
}

// The top-level usage line names the command choices.
class TopLevelUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    // Subcommands keep CLI11's own usage line; only the root app has no parent.
    if (app->get_parent() != nullptr) return CLI::Formatter::make_usage(app, std::move(name));
    std::string choices;
    // The overload with a filter goes through the defined subcommands, while the one without
    // arguments returns those found by parsing.
    for (const CLI::App* command : app->get_subcommands([](const CLI::App*) { return true; })) {
      choices += (choices.empty() ? "" : ",") + command->get_name();
    }
    return "Usage: " + name + " [-h] [--version] {" + choices + "} ...\n";
  }
};

// CLI11 writes through these references during the parse, so `read`, `output` and `json` must
// outlive it. The last two are plain strings that parse_command_line copies into the record only
// when their option was given.
void add_read_command(CLI::App& app, ReadArgs& read, std::string& output, std::string& json) {
  // Listed like every command: it is the one a new user needs first.
  CLI::App* command = app.add_subcommand(
      "read", "Read the plates in image files (also when the first argument is a file)");
  command->add_option("input", read.input, "Input image file(s) or directory")->required();
  command->add_option("--detector-model", read.detector_model,
                      "Detector model (320p_fp32, 640p_fp32)");
  command->add_option("--ocr-model", read.ocr_model, "OCR model (fp32, int8)");
  command->add_option("--region", read.region, "Region (eup/na/kr/cn/jp/univ or country code)");
  command
      ->add_option("--detector-version", read.detector_version, "Detector version (default: v17)")
      ->check(CLI::IsMember({"v17"}));
  command->add_option("--ocr-version", read.ocr_version, "OCR version (default: v17)")
      ->check(CLI::IsMember({"v17"}));
  command->add_option("--backend", read.backend, "Backend (default: cpu)")
      ->check(CLI::IsMember({"cpu", "cuda", "directml"}));
  command->add_option("--confidence", read.confidence, "Min confidence threshold (default: 0.5)");
  command->add_option("--output", output, "Save annotated image");
  command->add_option("--json", json, "Save results as JSON");
}

// The usage line of `command`, or of the command being parsed (the last one named).
std::string usage_of(const CLI::App& app, const CLI::App* command,
                     const CLI::Formatter& formatter) {
  // Without a given command, follows the parsed subcommands from the root down to the deepest one.
  // If none was parsed, the root's own usage line is used.
  if (command == nullptr) {
    command = &app;
    while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  }
  std::string name = command->get_name();
  // Puts the parents' names in front, so "read" becomes "tv-anpr read".
  for (const CLI::App* parent = command->get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  return formatter.make_usage(command, name);
}

// Returns an outcome without arguments, which tells the caller to stop with status 2.
ParseOutcome usage_error(const CLI::App& app, const CLI::App* command,
                         const CLI::Formatter& formatter, const std::string& message,
                         std::ostream& err) {
  err << usage_of(app, command, formatter) << kProgramName << ": error: " << message << "\n";
  err.flush();
  return {std::nullopt, kUsageErrorStatus};
}

}  // namespace

namespace detail {

// Only the first argument is examined: {"photo.jpg", "--json", "a.json"} gets "read" in front,
// while a list that starts with an option stays as it is. The command words are tested before the
// path check, since that check would also accept a file of the same name.
std::vector<std::string> with_implicit_read(std::vector<std::string> arguments) {
  if (arguments.empty()) return arguments;
  const std::string& first = arguments.front();
  if (first.rfind('-', 0) == 0) return arguments;
  if (std::find(kCommandWords.begin(), kCommandWords.end(), first) != kCommandWords.end()) {
    return arguments;
  }
  // `first` refers into the vector, so it must not be used after this insertion.
  if (looks_like_path(first)) arguments.insert(arguments.begin(), "read");
  return arguments;
}

}  // namespace detail

ParseOutcome parse_command_line(std::vector<std::string> arguments, std::ostream& out,
                                std::ostream& err) {
  ParsedArgs parsed;
  std::string output;
  std::string json;

  CLI::App app(kDescription, kProgramName);
  const auto formatter = std::make_shared<TopLevelUsage>();
  // The formatter, help flag and option defaults are set before the first add_subcommand, because
  // a CLI11 subcommand inherits them at the moment it is created.
  app.formatter(formatter);
  app.set_help_flag("-h,--help", kHelpText);
  // As with most parsers, an option given twice keeps its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", std::string("Tavrin ANPR CLI v") + kVersion,
                       "show program's version number and exit");
  // One command per run; a later command word is an input, not a second command.
  app.require_subcommand(0, 1);
  app.add_subcommand("gpu-info", "Display GPU/CUDA information");
  app.add_subcommand("gpu-setup", "Install/switch GPU backend (cuda, directml, cpu)")
      ->add_option("gpu_target", parsed.gpu_target, "Backend to install (default: cuda)")
      ->check(CLI::IsMember({"cuda", "gpu", "directml", "cpu"}));
  app.add_subcommand("model-info", "Show available models, regions, and backends");
  app.add_subcommand("version", "Show version information");
  add_mmc_commands(app, parsed);
  add_read_command(app, parsed.read, output, json);
  add_server_command(app, parsed.server);

  // Comes before the prefix expansion, so that the expansion sees the inserted command in the
  // list.
  arguments = detail::with_implicit_read(std::move(arguments));
  // The error carries the command it belongs to, which selects the usage line to print.
  if (auto error = expand_option_prefixes(app, arguments)) {
    return usage_error(app, error->command, *formatter, error->message, err);
  }

  std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
  // The help and version requests derive from ParseError in CLI11, so their handlers must stand
  // before the general one or they would end as usage errors.
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp&) {
    // CLI11 hands this call on to a parsed subcommand, so "read --help" prints the help of `read`.
    out << app.help();
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& error) {
    return usage_error(app, nullptr, *formatter, error.what(), err);
  }

  const auto commands = app.get_subcommands();
  // Zero commands pass require_subcommand(0, 1), so a bare call gets here and prints the help with
  // status 0.
  if (commands.empty()) {
    out << app.help();
    return {std::nullopt, 0};
  }
  parsed.command = commands.front()->get_name();
  if (parsed.command == "read") {
    const CLI::App& read = *commands.front();
    // The count tells an option that was left out from one given with an empty value, which the
    // string alone cannot do.
    if (read.count("--output") > 0) parsed.read.output = output;
    if (read.count("--json") > 0) parsed.read.json = json;
  }
  if (parsed.command == "server") parsed.server.server_command = server_command_of(*commands.front());
  return {std::move(parsed), 0};
}

}  // namespace tavrin::cli
