// tavrin-anpr-install: installs a release archive, or upgrades the installation it belongs to.
//   tavrin-anpr-install --into ROOT ARCHIVE
//   tavrin-anpr-install --upgrade [--source DIR_OR_HTTPS_URL]
// The upgrade's source defaults to TAVRIN_ANPR_UPGRADE_SOURCE. Exit 0 when installed or
// already at the newest version, 1 with the reason on standard error otherwise.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "daemon/install/install_into.hpp"
#include "daemon/install/installation.hpp"
#include "daemon/install/package_upgrade.hpp"

namespace {

// Takes no root, because the installation to upgrade is the one this program runs from. A `source`
// from the command line wins; the environment variable is read only when that is empty, and an
// empty variable counts as not set.
int upgrade(std::string source) {
  const auto root = tavrin::daemon::installation_root();
  if (!root) {
    std::cerr << "tavrin-anpr-install: " << tavrin::own_program_dir().string()
              << " is not part of an installation (<root>/versions/<version>/bin); "
                 "make one with --into\n";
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("Tavrin ANPR installer", "tavrin-anpr-install");
  bool upgrade_flag = false;
  std::string source;
  std::string root;
  std::string archive;
  auto* into = cli.add_option("--into", root,
                              "installation root that receives the archive as versions/<version> "
                              "and current");
  auto* archive_arg = cli.add_option("archive", archive, "tavrin-anpr-<version>-Linux.tar.gz");
  auto* upgrade_opt =
      cli.add_flag("--upgrade", upgrade_flag, "install the newest release and make it current");
  auto* source_opt = cli.add_option("--source", source, "folder or https:// address of the releases");
  // The two modes are kept apart by the parser: --into demands the archive and rules out
  // --upgrade, the archive demands --into, and --source is accepted only beside --upgrade.
  into->needs(archive_arg)->excludes(upgrade_opt);
  archive_arg->needs(into);
  source_opt->needs(upgrade_opt);
  // Both valid forms fit these bounds: --into with its archive makes two, --upgrade makes one or,
  // with --source, two.
  cli.require_option(1, 2);
  // The macro returns from main by itself, with CLI11's exit code, after a help request or a parse
  // error.
  CLI11_PARSE(cli, argc, argv);

  // --upgrade=false counts as a given option yet leaves the flag false and `root` empty; without
  // this test the installation would run on an empty path.
  if (!upgrade_flag && root.empty()) {
    std::cerr << "tavrin-anpr-install: give --into ROOT ARCHIVE or --upgrade\n";
    return 1;
  }
  if (upgrade_flag) return upgrade(source);
  return tavrin::daemon::install_into(root, archive, std::cout, std::cerr);
}
