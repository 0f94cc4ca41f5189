// SHA-256 of streamed data and of files (SHA-512 of files too), read piece by piece so that
// no large file is ever held whole in memory, and comparisons of digests and secrets that
// take the same time wherever the two texts differ.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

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

// The digest of a whole file, read in chunks of 1 MiB. Throws OSError when the file cannot
// be opened or read.
[[nodiscard]] std::string sha256_file_hex(const std::filesystem::path& path);
// The same with SHA-512 (128 hexadecimal digits), as package registries pin their files.
[[nodiscard]] std::string sha512_file_hex(const std::filesystem::path& path);

// Whether two digest texts are equal, compared in constant time for texts of one length.
[[nodiscard]] bool digests_equal(std::string_view a, std::string_view b) noexcept;

// Whether a secret given by a peer (a token, a password) equals the expected one. The time
// taken depends on neither text's content nor on where they differ, and not on the length
// of the given text beyond hashing it: both are compared as SHA-256 digests.
[[nodiscard]] bool secrets_equal(std::string_view given, std::string_view expected);

}  // namespace tavrin
