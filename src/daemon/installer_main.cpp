// tavrin-anpr-install: upgrades the installation it belongs to.
//   tavrin-anpr-install --upgrade [--source DIR_OR_HTTPS_URL]
// The source defaults to TAVRIN_ANPR_UPGRADE_SOURCE. Exit 0 when installed or already at
// the newest version, 1 with the reason on standard error otherwise.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "daemon/installation.hpp"
#include "daemon/package_upgrade.hpp"

int main(int argc, char** argv) {
  CLI::App cli("Tavrin ANPR installer", "tavrin-anpr-install");
  bool upgrade = false;
  std::string source;
  cli.add_flag("--upgrade", upgrade, "install the newest release and make it current")->required();
  cli.add_option("--source", source, "folder or https:// address of the releases");
  CLI11_PARSE(cli, argc, argv);

  const auto root = tavrin::daemon::installation_root();
  if (!root) {
    std::cerr << "tavrin-anpr-install: " << tavrin::own_program_dir().string()
              << " is not part of an installation (<root>/versions/<version>/bin)\n";
    return 1;
  }
  if (source.empty()) {
    if (const char* configured = std::getenv("TAVRIN_ANPR_UPGRADE_SOURCE")) source = configured;
  }
  if (source.empty()) {
    std::cerr << "tavrin-anpr-install: no release source (set TAVRIN_ANPR_UPGRADE_SOURCE or "
                 "pass --source)\n";
    return 1;
  }
  return tavrin::daemon::upgrade_installation(*root, source, std::cout, std::cerr);
}
