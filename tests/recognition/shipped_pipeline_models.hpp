// Test and benchmark helper: serves a detector model and a reader model (with its
// configuration) as shipped models from a temporary folder, with a fresh temporary home,
// through TAVRIN_ANPR_SHIPPED_MODELS and TAVRIN_ANPR_HOME for the helper's life, so that
// the library's own factories load them without any network.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "shipped_reader_models.hpp"
#include "support/scoped_env.hpp"
#include "support/shipped_models.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

class ShippedPipelineModels {
 public:
  // The detector model serves both "320p_fp32" and "640p_fp32"; the reader "fp32" and "int8".
  ShippedPipelineModels(const std::string& detector_model, const std::string& reader_model,
                        const std::string& reader_config) {
    std::map<std::string, std::filesystem::path> files;
    const auto put = [&](const std::string& name, const std::string& bytes) {
      write_file(shipped_.path() / name, bytes);
      files[name] = shipped_.path() / name;  // already in place: catalogued as it is
    };
    for (const std::string size : {"320p", "640p"}) {
      put("tavrin_anpr_d_v17_" + size + "_fp32.dat", detector_model);
    }
    for (const std::string name : {"fp32", "int8"}) {
      put("tavrin_anpr_r_v17_" + name + ".dat", reader_model);
      put("tavrin_anpr_r_v17_" + name + "_config.dat", reader_config);
    }
    ship_model_files(shipped_.path(), files);
  }

 private:
  TempDir shipped_{"tavrin-pipeline-shipped"};
  TempDir home_{"tavrin-pipeline-home"};
  ScopedEnv shipped_env_{"TAVRIN_ANPR_SHIPPED_MODELS", shipped_.path().c_str()};
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  ScopedEnv store_env_{"TAVRIN_ANPR_MODEL_STORE", nullptr};  // no network
  ScopedEnv verbose_env_{"TAVRIN_VERBOSE", nullptr};
};

}  // namespace tavrin::testing
