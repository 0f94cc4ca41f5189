// Test helper: a temporary folder of shipped reader model copies (the fixture models under
// the file names the model store serves, with their catalogue) and a fresh temporary home,
// both in force through TAVRIN_ANPR_SHIPPED_MODELS and TAVRIN_ANPR_HOME for the helper's
// life, so that constructing a reader loads the fixtures without any network.
//
//   const ShippedReaderModels models;  // fp32: fixed scores, int8: echo model
//   auto reader = tavrin::tv_anpr_ocr_v17("fp32", "de");
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/scoped_env.hpp"
#include "support/shipped_models.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

inline std::string read_fixture(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(TAVRIN_FIXTURE_DIR) / "reader" / name;
  if (!std::filesystem::exists(path)) throw std::runtime_error("missing fixture " + name);
  return read_file(path);
}

// The model and configuration contents served for one model name.
struct ReaderFiles {
  std::string model = read_fixture("reader_fixed.onnx");
  std::string config = read_fixture("reader_config.json");
};

class ShippedReaderModels {
 public:
  // fp32 serves the fixed-score model, int8 the echo model; both the fixture configuration
  // unless given other files. A name given std::nullopt is not shipped at all.
  explicit ShippedReaderModels(std::optional<ReaderFiles> fp32 = ReaderFiles{},
                               std::optional<ReaderFiles> int8 = ReaderFiles{
                                   read_fixture("reader_echo.onnx"),
                                   read_fixture("reader_config.json")}) {
    std::map<std::string, std::filesystem::path> files;
    const auto ship = [&](const std::string& name, const std::optional<ReaderFiles>& contents) {
      if (!contents) return;
      for (const auto& [file, bytes] :
           {std::pair{"tavrin_anpr_r_v17_" + name + ".dat", &contents->model},
            std::pair{"tavrin_anpr_r_v17_" + name + "_config.dat", &contents->config}}) {
        write_file(shipped_.path() / file, *bytes);
        files[file] = shipped_.path() / file;  // already in place: catalogued as it is
      }
    };
    ship("fp32", fp32);
    ship("int8", int8);
    ship_model_files(shipped_.path(), files);
  }

 private:
  TempDir shipped_{"tavrin-reader-shipped"};
  TempDir home_{"tavrin-reader-home"};
  ScopedEnv shipped_env_{"TAVRIN_ANPR_SHIPPED_MODELS", shipped_.path().c_str()};
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  ScopedEnv store_env_{"TAVRIN_ANPR_MODEL_STORE", nullptr};  // no network in tests
};

}  // namespace tavrin::testing
