/*
 * Turns the options into a list of directories, keeps those that exist, shows them with their
 * sizes, asks, and only then removes. The choice is expressed twice, in targets_of for the preview
 * and in two flags for the removal, and the two must stay in agreement, or the user would confirm
 * something other than what is removed. The preview lists existing directories only, while removal
 * goes by the flags, so a chosen but absent one ends in a "nothing to remove" line.
 */
#include "cli/cmd_mmc_uninstall.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/interrupts.hpp"
#include "cli/size_text.hpp"
#include "mmc/llama_install.hpp"
#include "mmc/path_removal.hpp"
#include "mmc/vlm_files.hpp"
#include "recognition/name_folding.hpp"

namespace tavrin::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRule = "==================================================";

struct Target {
  const char* label;
  fs::path dir;
};

// Anything at the path counts, a dangling link included.
bool exists_at(const fs::path& path) {
  // The error goes into a code instead of an exception, so a path that cannot be examined does not
  // end the command here.
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// No option gives the program alone, --all gives both, and --models-only gives the model alone,
// also when combined with --all.
std::vector<Target> targets_of(const MmcUninstallArgs& args) {
  std::vector<Target> targets;
  if (!args.models_only) {
    targets.push_back({"llama-server binary", mmc::llama_install_settings().bin_dir});
  }
  if (args.all || args.models_only) {
    targets.push_back({"on-device VLM model", mmc::vlm_sources().model_dir});
  }
  return targets;
}

void print_nothing_to_remove(const MmcUninstallArgs& args, const std::vector<Target>& targets,
                             std::ostream& out) {
  out << "\nNothing to remove \u2014 targets do not exist:\n";
  for (const Target& target : targets) {
    out << "   \u2022 " << target.label << ": " << target.dir.string() << "\n";
  }
  if (!args.models_only && !args.all) {
    out << "\n(Use --all to also remove the downloaded model, or --models-only to remove just "
           "the model.)\n";
  }
}

void print_preview(const std::vector<Target>& existing, std::ostream& out) {
  out << "\nWill remove:\n";
  std::uintmax_t total = 0;
  for (const Target& target : existing) {
    // Measured before the question, so an exception from here leaves everything in place.
    const std::uintmax_t size = mmc::dir_size(target.dir);
    total += size;
    out << "   \u2022 " << target.label << ": " << target.dir.string() << "  ("
        << fmt_size(static_cast<double>(size)) << ")\n";
  }
  out << "   Total to free: " << fmt_size(static_cast<double>(total)) << "\n";
}

// "y" or "yes" in any case between blanks. The end of input and Ctrl+C answer no.
bool confirmed(std::istream& in, std::ostream& out) {
  out << "\nProceed? [y/N] " << std::flush;
  std::string answer;
  {
    // The guard lives in its own block, so its handling of Ctrl+C covers the wait for the answer
    // and not the removal that follows. An answer that arrives together with an interrupt is
    // dropped.
    const InterruptEndsWait interrupt_ends_wait;
    if (!std::getline(in, answer) || interrupt_ends_wait.interrupted()) answer.clear();
  }
  answer = regions::full_lower_case(regions::strip_whitespace(answer));
  // An empty answer, which is also what a failed read leaves, falls through to the refusal.
  if (answer == "y" || answer == "yes") return true;
  out << "Aborted. Nothing was removed.\n";
  return false;
}

// The list of removed paths decides, not the byte count, so removing an empty directory or a link
// still reads as removed with 0 bytes freed.
void print_removal(const mmc::RemovalReport& report, const char* label, std::ostream& out) {
  if (!report.removed.empty()) {
    out << "   \u2713 Removed " << label << " ("
        << fmt_size(static_cast<double>(report.freed_bytes)) << " freed)\n";
  } else {
    out << "   \u2022 " << label << ": nothing to remove\n";
  }
}

}  // namespace

void cmd_mmc_uninstall(const MmcUninstallArgs& args, std::istream& in, std::ostream& out) {
  out << "\nTavrin ANPR \u2014 Local MMC Uninstall\n" << kRule << "\n";
  const bool remove_bin = !args.models_only;
  const bool remove_model = args.all || args.models_only;
  const std::vector<Target> targets = targets_of(args);
  std::vector<Target> existing;
  std::copy_if(targets.begin(), targets.end(), std::back_inserter(existing),
               [](const Target& target) { return exists_at(target.dir); });
  if (existing.empty()) {
    print_nothing_to_remove(args, targets, out);
    return;
  }
  print_preview(existing, out);
  if (!args.yes && !confirmed(in, out)) return;

  out << "\n";
  if (remove_bin) {
    // The program goes first; if its removal throws, the model directory has not been touched.
    print_removal(mmc::remove_server_bin(), "llama-server binary", out);
  }
  if (remove_model) print_removal(mmc::remove_models(), "VLM model", out);
  out << "\n\u2705 Done.\n";
  if (!remove_model) {
    out << "   (Model kept in ~/.tavrin/models/vlm \u2014 use --all to remove it too.)\n";
  }
  out << "   Other components were left intact.\n"
      << "   Reinstall anytime with: tv-anpr mmc-setup\n";
}

}  // namespace tavrin::cli
