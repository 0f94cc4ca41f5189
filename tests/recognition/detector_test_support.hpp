// Shared helper of the detector tests: the path of a detector fixture.
#pragma once

#include <filesystem>
#include <string>

namespace tavrin::testing {

inline std::filesystem::path detector_fixture(const std::string& name) {
  return std::filesystem::path(TAVRIN_FIXTURE_DIR) / "detector" / name;
}

}  // namespace tavrin::testing
