// The catalogue of downloadable runtime builds shipped in share/tavrin-anpr/runtime/
// (catalog.json): for each build the npm packages that make it, each with the size and
// SHA-512 a fetched package must have before anything in it is unpacked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavrin::onnxruntime {

struct RuntimePackage {
  std::string name;     // npm package name
  std::string version;  // npm package version
  std::uintmax_t size = 0;
  std::string sha512;  // 128 lower-case hexadecimal digits

  // The file `npm pack` writes: "<name>-<version>.tgz".
  [[nodiscard]] std::string file_name() const { return name + "-" + version + ".tgz"; }
};

struct RuntimeCatalog {
  std::string runtime_version;  // the ONNX Runtime version of the shipped copy
  std::map<std::string, std::vector<RuntimePackage>> builds;  // build name -> its packages
};

// <program dir>/../share/tavrin-anpr/runtime/catalog.json.
[[nodiscard]] std::filesystem::path shipped_catalog_path();

// Reads a catalogue. Throws RuntimeError naming the file when it is missing or malformed.
[[nodiscard]] RuntimeCatalog read_runtime_catalog(const std::filesystem::path& file);

}  // namespace tavrin::onnxruntime
