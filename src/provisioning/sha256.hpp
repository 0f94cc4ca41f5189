// SHA-256 of streamed data and of files, read piece by piece so that no model file is
// ever held whole in memory, and a comparison of digests that takes the same time
// wherever two digests differ.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::provisioning::detail {

// An incremental SHA-256 digest (OpenSSL). Move-only.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const char> data);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  [[nodiscard]] std::string finish_hex();

 private:
  struct ContextDeleter {
    void operator()(void* context) const noexcept;
  };
  std::unique_ptr<void, ContextDeleter> context_;
};

// The digest of a whole file, read in chunks of kChunkSize bytes. Throws OSError when the
// file cannot be opened or read.
[[nodiscard]] std::string sha256_file_hex(const std::filesystem::path& path);

// Whether two digest texts are equal, compared in constant time for texts of one length.
[[nodiscard]] bool digests_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace tavrin::provisioning::detail
