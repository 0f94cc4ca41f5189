// One npm package of a runtime build: fetched by a child `npm pack` (or taken from the
// folder TAVRIN_ANPR_RUNTIME_PACKAGES, for offline machines), checked against its catalogue
// size and SHA-512 before anything in it is read, and unpacked: only the Linux x64 shared
// libraries (package/Plugins/Linux/x64/*.so*), flat into a build folder.
#pragma once

#include <filesystem>
#include <ostream>

#include "runtime/runtime_catalog.hpp"

namespace tavrin::onnxruntime {

// Puts the package file into `work_dir` and returns its path. Prints the "  → " line of the
// command it runs or the file it takes. Throws RuntimeError with the reason when the
// package cannot be had.
[[nodiscard]] std::filesystem::path fetch_package(const RuntimePackage& package,
                                                  const std::filesystem::path& work_dir,
                                                  std::ostream& out);

// Throws RuntimeError when the file's size or SHA-512 differs from the catalogue's.
void check_package(const std::filesystem::path& file, const RuntimePackage& package);

// Extracts the package's Linux x64 shared libraries into `build_dir` (files, no folders),
// through a scratch folder inside `work_dir`. Throws ArchiveError or OSError.
void unpack_libraries(const std::filesystem::path& file, const std::filesystem::path& work_dir,
                      const std::filesystem::path& build_dir);

}  // namespace tavrin::onnxruntime
