/*
 * Turns the uname answer into the platform words used in archive names, composes those names, and
 * reads the latest tag and digests from the release API's JSON. llama_asset works on strings alone
 * and does not ask whether the archive exists. resolve_latest_llama_release sends what
 * release_request prepares and passes the tag through is_safe_name_part before returning it. The
 * functions keep no state between calls, so their order is free.
 */
#include "mmc/llama_release.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/program_lookup.hpp"

namespace tavrin::mmc {
namespace {

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, so each byte goes in as unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An empty text passes too; the caller checks the length of 64 itself.
bool is_lower_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string normalized_arch(const std::string& machine) {
  const std::string arch = lower(machine);
  if (arch == "x86_64" || arch == "amd64") return "x64";
  if (arch == "arm64" || arch == "aarch64") return "arm64";
  return arch;
}

Platform os_arch() {
  utsname names{};
  if (::uname(&names) != 0) throw OSError(std::string("uname: ") + std::strerror(errno));
  return {lower(names.sysname), normalized_arch(names.machine)};
}

bool gpu_present() { return find_on_path("nvidia-smi").has_value(); }

// Variants without a branch of their own fall through to the plain build: "metal" on Linux gets
// the same archive as "cpu", and macOS ignores the variant. For example "b1", "linux", "arm64",
// "vulkan" gives "llama-b1-bin-ubuntu-vulkan-arm64.tar.gz".
LlamaAsset llama_asset(const std::string& tag, const std::string& system, const std::string& arch,
                       const std::string& variant) {
  const std::string prefix = "llama-" + tag + "-bin-";
  if (system == "linux") {
    if (variant == "cuda") {
      return {std::nullopt,
              "no prebuilt CUDA build for Linux \u2014 build llama.cpp from source for CUDA speed"};
    }
    if (variant == "vulkan") return {prefix + "ubuntu-vulkan-" + arch + ".tar.gz", std::nullopt};
    return {prefix + "ubuntu-" + arch + ".tar.gz", std::nullopt};
  }
  if (system == "darwin") return {prefix + "macos-" + arch + ".tar.gz", std::nullopt};
  if (system == "windows") {
    if (variant == "cuda") {
      return {prefix + "win-cuda-13.3-" + arch + ".zip",
              "may also need cudart-llama-bin-win-cuda-*.zip on PATH"};
    }
    return {prefix + "win-cpu-" + arch + ".zip", std::nullopt};
  }
  return {std::nullopt, "unsupported platform " + system + "/" + arch};
}

bool is_safe_name_part(const std::string& text) {
  // These need their own test: all_of is true for an empty text, and dots are allowed characters.
  if (text.empty() || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-';
  });
}

http::ClientRequest release_request(const std::string& url, std::chrono::seconds timeout) {
  http::ClientRequest request;
  request.url = url;
  request.headers = {{"User-Agent", "tavrin-anpr"}};
  request.follow_redirects = true;
  request.connect_timeout = timeout;
  request.stall_timeout = timeout;
  return request;
}

LlamaRelease resolve_latest_llama_release(const std::string& api_latest_url) {
  http::ClientRequest request = release_request(api_latest_url, std::chrono::seconds(30));
  request.max_body_bytes = 16 << 20;
  const http::ClientResponse answer = http::perform(request);
  if (answer.status < 200 || answer.status > 299) {
    throw RuntimeError("the release API answered with status " + std::to_string(answer.status));
  }
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // ends in the same error as a missing tag.
  const auto record = nlohmann::json::parse(answer.body, nullptr, false);
  if (!record.is_object() || !record.contains("tag_name") || !record["tag_name"].is_string()) {
    throw RuntimeError("the release API sent no tag_name");
  }
  LlamaRelease release;
  release.tag = record["tag_name"].get<std::string>();
  if (!is_safe_name_part(release.tag)) throw ValueError("invalid release tag: " + release.tag);
  const auto assets = record.find("assets");
  if (assets == record.end() || !assets->is_array()) return release;
  for (const auto& asset : *assets) {
    // Digests are optional: an entry without a usable name or digest is skipped, and the release
    // is still returned without it.
    if (!asset.is_object() || !asset.contains("name") || !asset["name"].is_string()) continue;
    const auto digest = asset.find("digest");
    if (digest == asset.end() || !digest->is_string()) continue;
    const std::string text = digest->get<std::string>();
    if (!text.starts_with("sha256:")) continue;
    // Drops the seven characters of "sha256:" and lowers the rest before the check, so the map
    // holds one spelling; 64 digits are the 32 bytes of a SHA-256.
    const std::string hex = lower(text.substr(7));
    if (hex.size() == 64 && is_lower_hex(hex)) {
      release.sha256_by_asset[asset["name"].get<std::string>()] = hex;
    }
  }
  return release;
}

}  // namespace tavrin::mmc
