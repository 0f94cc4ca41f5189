/*
 * Declares two commands and ties each option to a field of the caller's record, which CLI11 fills
 * while parsing. The fields are bound by reference, so `args` must stay in place until parsing is
 * over. An option that is not given leaves its field as it was.
 */
#include "cli/mmc_options.hpp"

namespace tavrin::cli {

void add_mmc_commands(CLI::App& app, ParsedArgs& args) {
  MmcSetupArgs& setup = args.mmc_setup;
  CLI::App* setup_command = app.add_subcommand(
      "mmc-setup", "Install local MMC deps and download the on-device VLM model");
  setup_command->add_option("--hf-endpoint", setup.hf_endpoint,
                            "HuggingFace endpoint mirror (e.g. https://hf-mirror.com)");
  setup_command->add_option("--server-bin", setup.server_bin,
                            "Path to an existing llama.cpp llama-server binary");
  // IsMember makes any other value a parse error; the match is exact, so "CPU" is refused.
  setup_command
      ->add_option("--llama-variant", setup.llama_variant,
                   "Prebuilt llama-server variant to install (default: auto)")
      ->check(CLI::IsMember({"auto", "cpu", "vulkan", "cuda", "metal"}));
  setup_command->add_option("--llama-tag", setup.llama_tag,
                            "Pin a llama.cpp release tag (e.g. b10068); default: latest");
  setup_command->add_flag("--skip-llama", setup.skip_llama,
                          "Do not auto-install llama-server, only report its status");
  setup_command->add_flag("--no-download", setup.no_download,
                          "Do not download the model (still sets up llama-server)");

  MmcBackendArgs& backend = args.mmc_backend;
  CLI::App* backend_command =
      app.add_subcommand("mmc-backend", "View/switch MMC backend (cloud | local)");
  // Without dashes the name makes this a positional argument, and it may be left out.
  backend_command->add_option("backend", backend.backend, "Backend to use (omit to show current)")
      ->check(CLI::IsMember({"cloud", "local"}));
  backend_command->add_option("--host", backend.host, "Running server host (for live switch)");
  backend_command->add_option("--port", backend.port, "Running server port (for live switch)");
}

}  // namespace tavrin::cli
