// Test program: runs a lifecycle operation from wherever it is placed (inside a test
// installation, as tv-anpr would run there).
//   lifecycle_driver foreground       the configured server served in this process
//   lifecycle_driver start            detached start of the configured server
//   lifecycle_driver upgrade [WORDS]  upgrade, WORDS passed to the installer
#include <string>

#include "daemon/server_lifecycle.hpp"

int main(int argc, char** argv) {
  using namespace tavrin::daemon;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "foreground") return start_server({}) == StartOutcome::started ? 0 : 1;
  if (command == "start") return start_server({.daemon = true}) == StartOutcome::started ? 0 : 1;
  if (command == "upgrade") {
    UpgradeOptions options;
    if (argc > 2) options.pip_args = argv[2];
    return upgrade_server(options) ? 0 : 1;
  }
  return 2;
}
