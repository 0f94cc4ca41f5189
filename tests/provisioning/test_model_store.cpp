/*
 * Turns the host's log of full request paths into paths relative to the v17 folder; others stay
 * whole.
 */
#include "test_model_store.hpp"

namespace tavrin::testing {

std::vector<std::string> TestModelStore::requests() const {
  std::vector<std::string> paths = host_.requests();
  const std::string prefix = kPrefix;
  for (auto& path : paths) {
    if (path.starts_with(prefix)) path.erase(0, prefix.size());
  }
  return paths;
}

}  // namespace tavrin::testing
