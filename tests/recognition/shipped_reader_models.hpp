// Test helper: a temporary folder of shipped reader model copies (the fixture models under
// the file names the model store serves, with their catalogue) and a fresh temporary home,
// both in force through TAVRIN_ANPR_SHIPPED_MODELS and TAVRIN_ANPR_HOME for the helper's
// life, so that constructing a reader loads the fixtures without any network.
#pragma once

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/scoped_env.hpp"

namespace tavrin::testing {

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TAVRIN_FIXTURE_DIR) + "/reader/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-reader-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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
    nlohmann::json catalog = nlohmann::json::object();
    const auto ship = [&](const std::string& name, const std::optional<ReaderFiles>& files) {
      if (!files) return;
      write(catalog, "tavrin_anpr_r_v17_" + name + ".dat", files->model);
      write(catalog, "tavrin_anpr_r_v17_" + name + "_config.dat", files->config);
    };
    ship("fp32", fp32);
    ship("int8", int8);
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
  ScopedEnv store_env_{"TAVRIN_ANPR_MODEL_STORE", nullptr};  // no network in tests
};

}  // namespace tavrin::testing
