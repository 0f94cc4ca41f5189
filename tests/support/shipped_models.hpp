// Test helper: lays out a folder of shipped model files with its catalog.json (size,
// SHA-256 and store folder of each), the form the model store reads. Point
// TAVRIN_ANPR_SHIPPED_MODELS at the folder (and TAVRIN_ANPR_HOME at a temporary home) and
// the entry points install the files from there without any network:
//
//   ship_model_files(dir, {{"tavrin_anpr_d_v17_320p_fp32.dat", fixture_dir / "tiny.onnx"}});
//   ScopedEnv shipped("TAVRIN_ANPR_SHIPPED_MODELS", dir.c_str());
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/sha256.hpp"

namespace tavrin::testing {

// Copies each source file into `folder` under its model file name (a file already in
// place is used as it is) and writes folder/catalog.json describing them, store folder 1.
inline void ship_model_files(const std::filesystem::path& folder,
                             const std::map<std::string, std::filesystem::path>& files) {
  std::filesystem::create_directories(folder);
  nlohmann::json catalog = nlohmann::json::object();
  for (const auto& [name, source] : files) {
    const auto target = folder / name;
    if (std::filesystem::absolute(source) != std::filesystem::absolute(target)) {
      std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    }
    catalog[name] = {{"size", std::filesystem::file_size(target)},
                     {"sha256", sha256_file_hex(target)},
                     {"gen", 1}};
  }
  std::ofstream(folder / "catalog.json") << catalog.dump(2) << "\n";
}

}  // namespace tavrin::testing
