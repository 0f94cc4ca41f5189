// Test and benchmark helper: serves a detector model and a reader model (with its
// configuration) as shipped models from a temporary folder, with a fresh temporary home,
// through TAVRIN_ANPR_SHIPPED_MODELS and TAVRIN_ANPR_HOME for the helper's life, so that
// the library's own factories load them without any network.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "shipped_reader_models.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::testing {

inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing file " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShippedPipelineModels {
 public:
  // The detector model serves both "320p_fp32" and "640p_fp32"; the reader "fp32" and "int8".
  ShippedPipelineModels(const std::string& detector_model, const std::string& reader_model,
                        const std::string& reader_config) {
    nlohmann::json catalog = nlohmann::json::object();
    for (const char* name : {"320p_fp32", "640p_fp32"}) {
      write(catalog, std::string("tavrin_anpr_d_v17_") + name + ".dat", detector_model);
    }
    for (const char* name : {"fp32", "int8"}) {
      write(catalog, std::string("tavrin_anpr_r_v17_") + name + ".dat", reader_model);
      write(catalog, std::string("tavrin_anpr_r_v17_") + name + "_config.dat", reader_config);
    }
    std::ofstream(shipped_.path() / "catalog.json") << catalog.dump(1);
    shipped_env_ =
        std::make_unique<ScopedEnv>("TAVRIN_ANPR_SHIPPED_MODELS", shipped_.path().c_str());
    home_env_ = std::make_unique<ScopedEnv>("TAVRIN_ANPR_HOME", home_.path().c_str());
  }

 private:
  void write(nlohmann::json& catalog, const std::string& file, const std::string& bytes) {
    std::ofstream(shipped_.path() / file, std::ios::binary) << bytes;
    catalog[file] = {{"size", bytes.size()}, {"sha256", sha256_hex(bytes)}, {"gen", 1}};
  }

  TempDir shipped_;
  TempDir home_;
  std::unique_ptr<ScopedEnv> shipped_env_;
  std::unique_ptr<ScopedEnv> home_env_;
  ScopedEnv store_env_{"TAVRIN_ANPR_MODEL_STORE", nullptr};  // no network
  ScopedEnv verbose_env_{"TAVRIN_VERBOSE", nullptr};
};

}  // namespace tavrin::testing
