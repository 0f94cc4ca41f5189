// What llama.cpp publishes of `llama-server`: the host's platform pair, the name of the
// prebuilt release archive for a platform and build variant, and the latest release (its
// tag and the SHA-256 digests of its archives) from the release API.
//
//   auto [system, arch] = tavrin::mmc::os_arch();                 // {"linux", "x64"}
//   LlamaAsset asset = tavrin::mmc::llama_asset("b1", system, arch, "cpu");
//   // asset.name == "llama-b1-bin-ubuntu-x64.tar.gz"
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/http_client.hpp"

namespace tavrin::mmc {

struct Platform {
  std::string system;  // lower-cased: "linux", "darwin", "windows", or another name
  std::string arch;    // "x64", "arm64", or the lower-cased machine name
};

// The host's platform pair from uname. Throws OSError when it cannot be read.
[[nodiscard]] Platform os_arch();

// "x86_64" and "amd64" give "x64", "arm64" and "aarch64" give "arm64" (any letter case);
// anything else is lower-cased.
[[nodiscard]] std::string normalized_arch(const std::string& machine);

// Whether an NVIDIA GPU seems present: "nvidia-smi" is on PATH (never run).
[[nodiscard]] bool gpu_present();

struct LlamaAsset {
  std::optional<std::string> name;  // the archive's file name; nullopt: no prebuilt archive
  std::optional<std::string> note;  // why there is none, or a hint about the build
};

// The release archive of `tag` for a platform and variant ("cpu", "vulkan", "cuda", "metal"
// or any other name). Never throws.
[[nodiscard]] LlamaAsset llama_asset(const std::string& tag, const std::string& system,
                                     const std::string& arch, const std::string& variant);

// Whether a tag or variant may become part of a file name: letters, digits, ".", "_" and
// "-" only, and neither "." nor "..".
[[nodiscard]] bool is_safe_name_part(const std::string& text);

// A GET of one of llama.cpp's release hosts: User-Agent "tavrin-anpr", redirects followed,
// HTTPS only, `timeout` to connect and for each read.
[[nodiscard]] http::ClientRequest release_request(const std::string& url, std::chrono::seconds timeout);

struct LlamaRelease {
  std::string tag;
  std::map<std::string, std::string> sha256_by_asset;  // lower-case hex, where published
};

// The latest release from `api_latest_url`: one GET (User-Agent "tavrin-anpr", 30 s to
// connect and for each read, redirects followed, HTTPS only). Its "tag_name", and the
// "sha256:" digests of its "assets". Throws RuntimeError for an error status or an
// unusable record, TransferError for network failures, ValueError for a tag that may not name
// a directory.
[[nodiscard]] LlamaRelease resolve_latest_llama_release(const std::string& api_latest_url);

}  // namespace tavrin::mmc
