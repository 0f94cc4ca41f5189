/*
 * Gives each test its own folders and environment settings, and makes the model data it works
 * with. Bytes come from a seeded generator, entry_for() records their size and digest, and ship()
 * puts them in the shipped folder with a catalogue. What arrives under the home's v17 folder is
 * then read back through store_listing() and store_path().
 */
#include "provisioning_test_fixture.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/shipped_models.hpp"

namespace tavrin::testing {
// Members are initialised in the order of their declaration, so the folders must stay declared
// before the settings that take c_str() from them.
ProvisioningTest::ProvisioningTest()
    : temp_("tavrin-prov"),
      root_(temp_.path()),
      home_(root_ / "home"),
      shipped_(root_ / "shipped"),
      home_env_("TAVRIN_ANPR_HOME", home_.c_str()),
      shipped_env_("TAVRIN_ANPR_SHIPPED_MODELS", shipped_.c_str()),
      store_env_("TAVRIN_ANPR_MODEL_STORE", nullptr),
      ca_env_("TAVRIN_ANPR_CA_BUNDLE", nullptr),
      no_proxy_env_("no_proxy", "127.0.0.1"),
      no_proxy_upper_env_("NO_PROXY", "127.0.0.1") {}

std::string ProvisioningTest::model_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The multiplier is odd, so different seeds give different starting states modulo 2^32; seed 0
  // starts from 2463534242 itself.
  std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xff);
  }
  return bytes;
}

std::string ProvisioningTest::sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::ostringstream text;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The high half of the byte comes first: 0x3a is written as "3a".
    text << kHex[digest[i] >> 4] << kHex[digest[i] & 0x0f];
  }
  return text.str();
}

nlohmann::json ProvisioningTest::entry_for(const std::string& bytes, int gen) {
  return {{"size", bytes.size()}, {"sha256", sha256_hex(bytes)}, {"gen", gen}};
}

void ProvisioningTest::ship(const std::map<std::string, std::string>& files) const {
  std::map<std::string, std::filesystem::path> sources;
  for (const auto& [name, bytes] : files) {
    write_file(shipped_ / name, bytes);
    sources.emplace(name, shipped_ / name);
  }
  ship_model_files(shipped_, sources);
}

std::vector<std::string> ProvisioningTest::store_listing() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code, opening a folder that does not exist gives an end iterator instead of
  // throwing, so the list stays empty.
  for (const auto& item : std::filesystem::directory_iterator(home_ / "models" / "v17", ec)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path ProvisioningTest::store_path(const std::string& name) const {
  return home_ / "models" / "v17" / name;
}

}  // namespace tavrin::testing
