/*
 * Runs two steps in order: the model files, then the llama-server program. A failure of the first
 * ends the command before the second is tried, while a failure of the second only changes the
 * closing text. Both downloading helpers turn exceptions into printed advice and a false result,
 * so the command itself only has to look at their return values.
 */
#include "cli/cmd_mmc_setup.hpp"

#include <exception>
#include <string>

#include "mmc/llama_install.hpp"
#include "mmc/vlm_files.hpp"

namespace tavrin::cli {
namespace {

constexpr const char* kRule = "==================================================";
constexpr const char* kHubMirror = "https://hf-mirror.com";
constexpr const char* kLlamaReleases = "https://github.com/ggml-org/llama.cpp/releases";

// The model files; false (after the failure lines) when they cannot be had.
bool obtain_models(const MmcSetupArgs& args, std::ostream& out) {
  out << "\n\u2B07\uFE0F  Downloading Qwen3-VL-2B GGUF model (~1.5 GB, cached in "
         "~/.tavrin/models/vlm)...\n";
  try {
    const mmc::VLMModelFiles files = mmc::ensure_models(args.hf_endpoint, !args.no_download);
    out << "   \u2713 LLM    : " << files.llm << "\n"
        << "   \u2713 mmproj : " << files.mmproj << "\n";
    return true;
  } catch (const std::exception& error) {
    out << "\n\u2717 Model download failed: " << error.what() << "\n"
        << "   Retry later or set --hf-endpoint " << kHubMirror << "\n";
    return false;
  }
}

// --skip-llama: only reports whether a working program is there.
bool report_server_bin(const MmcSetupArgs& args, std::ostream& out) {
  const std::string path = mmc::find_server_bin(args.server_bin);
  // The bare program name as a result counts as not found. The comparison comes first, so that no
  // attempt is made to run that name; a real path must still prove that it runs.
  const bool ok = path != mmc::LLAMA_SERVER_NAME && mmc::server_bin_runs(path);
  if (ok) {
    out << "   \u2713 Found: " << path << "\n";
  } else {
    out << "   \u2717 not installed (skipped by --skip-llama)\n";
  }
  return ok;
}

bool install_server_bin(const MmcSetupArgs& args, std::ostream& out) {
  // An empty option means "auto". The variant printed afterwards is the one the installer reports,
  // which can differ from the one asked for.
  const std::string variant = args.llama_variant.empty() ? "auto" : args.llama_variant;
  try {
    const mmc::LlamaServerInstall installed = mmc::download_server_bin(variant, args.llama_tag);
    out << "   \u2713 llama-server ready (" << installed.variant << "): " << installed.path << "\n";
    // The note is optional, and an absent and an empty one both print nothing.
    if (installed.note && !installed.note->empty()) out << "     note: " << *installed.note << "\n";
    return true;
  } catch (const std::exception& error) {
    out << "   \u2717 auto-install failed: " << error.what() << "\n"
        << "\n   Manual install:\n"
        << "     \u2022 prebuilt: " << kLlamaReleases << "\n"
        << "     \u2022 or build: cmake -B build -DGGML_CUDA=ON && cmake --build build -j\n"
        << "     Then:  export TAVRIN_LLAMA_SERVER=/path/to/llama-server\n";
    return false;
  }
}

}  // namespace

void cmd_mmc_setup(const MmcSetupArgs& args, std::ostream& out) {
  out << "\nTavrin ANPR \u2014 Local MMC Setup (on-device VLM)\n" << kRule << "\n";
  // The model-hub client is part of this program: there is nothing to install for it.
  out << "\n\U0001F4E6 Model-hub client built in.\n";
  // Nothing more is printed here, because obtain_models has already written the reason and the
  // advice.
  if (!obtain_models(args, out)) return;

  out << "\n\U0001F50E Setting up llama.cpp `llama-server` binary...\n";
  // Exactly one of the two runs: with --skip-llama the installer is not called, even when no
  // working program is found.
  const bool ok = args.skip_llama ? report_server_bin(args, out) : install_server_bin(args, out);
  if (ok) {
    out << "\n\u2705 Local MMC ready. Switch backend with:\n";
  } else {
    out << "\n\u26A0\uFE0F  Model is ready but llama-server is not \u2014 install it (above), "
           "then:\n";
  }
  // Printed in both cases: these lines complete whichever of the two sentences above was chosen.
  out << "   tv-anpr mmc-backend local\n"
      << "\n   To remove later: tv-anpr mmc-uninstall [--all]\n";
}

}  // namespace tavrin::cli
