// The fake cloud make/model/colour service as a program, for tests that start the real
// server or command line against it. Prints the port, then serves until stdin closes.
//   fake_mmc_cloud [--enrich MODE] [--usage MODE] [--daily-limit N] [--calls-today N]
#include <iostream>
#include <string>
#include <string_view>

#include "support/fake_mmc_cloud.hpp"

int main(int argc, char** argv) {
  using tavrin::testing::FakeMmcCloud;
  FakeMmcCloud cloud;
  int daily_limit = 1000;
  int calls_today = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--enrich" && FakeMmcCloud::enrich_mode_named(value)) {
      cloud.set_enrich_mode(*FakeMmcCloud::enrich_mode_named(value));
    } else if (option == "--usage" && FakeMmcCloud::usage_mode_named(value)) {
      cloud.set_usage_mode(*FakeMmcCloud::usage_mode_named(value));
    } else if (option == "--daily-limit") {
      daily_limit = std::stoi(value);
    } else if (option == "--calls-today") {
      calls_today = std::stoi(value);
    } else {
      std::cerr << "fake_mmc_cloud: unknown option or mode: " << option << " " << value << "\n";
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::cerr << "fake_mmc_cloud: every option takes a value\n";
    return 2;
  }
  cloud.set_quota(daily_limit, calls_today);
  std::cout << cloud.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
