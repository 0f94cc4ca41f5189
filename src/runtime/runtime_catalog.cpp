/*
 * Parses the catalogue into packages per build and returns nothing partial, since a missing field,
 * a wrong type or a digest of the wrong length ends the reading with an exception.
 */
#include "runtime/runtime_catalog.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/image_dir.hpp"

namespace tavrin::onnxruntime {

std::filesystem::path shipped_catalog_path() {
  return own_image_dir().parent_path() / "share" / "tavrin-anpr" / "runtime" / "catalog.json";
}

RuntimeCatalog read_runtime_catalog(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw RuntimeError("Runtime catalogue not found: " + file.string());
  try {
    const auto json = nlohmann::json::parse(in);
    RuntimeCatalog catalog;
    catalog.runtime_version = json.at("onnxruntime_version").get<std::string>();
    for (const auto& [build, packages] : json.at("builds").items()) {
      // Creates the entry before its packages are read, so a build with an empty list is still
      // known by name.
      auto& list = catalog.builds[build];
      for (const auto& entry : packages) {
        RuntimePackage package{
            entry.at("name").get<std::string>(), entry.at("version").get<std::string>(),
            entry.at("size").get<std::uintmax_t>(), entry.at("sha512").get<std::string>()};
        // 512 bits at 4 bits a digit make 128; the throw is caught below, which adds the file's
        // name.
        if (package.sha512.size() != 128) throw RuntimeError("a digest is not SHA-512");
        list.push_back(std::move(package));
      }
    }
    return catalog;
  } catch (const std::exception& error) {
    throw RuntimeError("Runtime catalogue " + file.string() + " is malformed: " + error.what());
  }
}

}  // namespace tavrin::onnxruntime
