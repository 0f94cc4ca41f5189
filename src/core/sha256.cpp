/*
 * Computes digests through OpenSSL's EVP interface, from memory, from a stream of pieces or from a
 * file. The incremental class and the file functions share one finishing step that turns the raw
 * bytes into hexadecimal text. For the class, the constructor starts the digest, update may follow
 * any number of times, and finish_hex ends it. Comparisons use CRYPTO_memcmp, whose time does not
 * depend on where the bytes differ.
 */
#include "core/sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <vector>

#include "core/errors.hpp"

namespace tavrin {
namespace {

constexpr std::size_t kChunkSize = 1048576;

// The class holds its context as a void pointer, which keeps OpenSSL types out of the header; this
// gives the type back.
EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

std::array<unsigned char, 32> raw_sha256(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw RuntimeError("SHA-256 digest failed");
  }
  return digest;
}

// Ends the digest and gives it as lower-case hexadecimal digits.
std::string finish_digest_hex(EVP_MD_CTX* context) {
  // Sized for the longest digest. `length` receives the bytes really written, 32 for SHA-256 and
  // 64 for SHA-512, and bounds the loop below.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
    throw RuntimeError("digest could not be finished");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{2} * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so byte 0xA3 gives "a3".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

std::string file_digest_hex(const std::filesystem::path& path, const EVP_MD* algorithm) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError("Cannot open " + path.string());
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
    throw RuntimeError("digest could not be started");
  }
  std::vector<char> chunk(kChunkSize);
  // The last read usually falls short and fails the stream yet still delivers bytes, so gcount
  // decides what is hashed and the stream's state only ends the loop. An empty file gives the
  // digest of empty input.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && EVP_DigestUpdate(context.get(), chunk.data(), got) != 1) {
      throw RuntimeError("digest update failed");
    }
  }
  // The bad bit marks a real read error, which plain end of file does not set. Without this test a
  // partly read file would yield a digest that looks complete.
  if (in.bad()) throw OSError("Cannot read " + path.string());
  return finish_digest_hex(context.get());
}

}  // namespace

void Sha256::ContextDeleter::operator()(void* context) const noexcept {
  EVP_MD_CTX_free(as_context(context));
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(as_context(context_.get()), EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("SHA-256 digest could not be started");
  }
}

void Sha256::update(std::span<const char> data) {
  if (EVP_DigestUpdate(as_context(context_.get()), data.data(), data.size()) != 1) {
    throw RuntimeError("SHA-256 digest update failed");
  }
}

std::string Sha256::finish_hex() { return finish_digest_hex(as_context(context_.get())); }

std::string sha256_file_hex(const std::filesystem::path& path) {
  return file_digest_hex(path, EVP_sha256());
}

std::string sha512_file_hex(const std::filesystem::path& path) {
  return file_digest_hex(path, EVP_sha512());
}

bool digests_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Hashing first brings both sides to 32 bytes, so the comparison covers the same length whatever
// the lengths of the texts.
bool secrets_equal(std::string_view given, std::string_view expected) {
  const auto a = raw_sha256(given);
  const auto b = raw_sha256(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavrin
