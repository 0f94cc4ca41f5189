// Common ground of the provisioning tests: a temporary home and shipped-models folder, the
// settings pointed at them (no store, no extra CA, no proxy for loopback), and small helpers for
// model bytes, digests and catalogues.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

class ProvisioningTest : public ::testing::Test {
 protected:
  ProvisioningTest();

  // Deterministic bytes that differ per seed.
  [[nodiscard]] static std::string model_bytes(std::size_t size, unsigned seed);
  [[nodiscard]] static std::string sha256_hex(const std::string& bytes);
  // {"size", "sha256", "gen"} of `bytes`.
  [[nodiscard]] static nlohmann::json entry_for(const std::string& bytes, int gen = 1);

  static void write_file(const std::filesystem::path& path, const std::string& bytes) {
    testing::write_file(path, bytes);
  }
  [[nodiscard]] static std::string read_file(const std::filesystem::path& path) {
    return testing::read_file(path);
  }

  // Ships `files` (name -> bytes) with a catalog.json describing them.
  void ship(const std::map<std::string, std::string>& files) const;
  // Names in the model store folder, sorted; empty when the folder does not exist.
  [[nodiscard]] std::vector<std::string> store_listing() const;
  [[nodiscard]] std::filesystem::path store_path(const std::string& name) const;

  TempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path shipped_;

 private:
  ScopedEnv home_env_;
  ScopedEnv shipped_env_;
  ScopedEnv store_env_;
  ScopedEnv ca_env_;
  ScopedEnv no_proxy_env_;  // the test store is always reached directly
  ScopedEnv no_proxy_upper_env_;
};

}  // namespace tavrin::testing
