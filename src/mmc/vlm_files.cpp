/*
 * Turns a model file name into a local path, fetching the file when no local copy passes file_ok.
 * ensure_models calls resolve_file once per file, which tries the two directories and then each
 * configured source until one succeeds. The same file_ok check decides on local copies and on
 * fresh downloads. Settings come from a VlmSources value, by default the one vlm_sources reads
 * from the environment.
 */
#include "mmc/vlm_files.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/errors.hpp"
#include "core/home_dir.hpp"
#include "core/http_client.hpp"
#include "core/sha256.hpp"

namespace tavrin::mmc {
namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give "", so callers need only test for empty.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// GETs `url` (redirects followed, HTTPS only, no credentials) into `dest`, which is replaced
// only by a complete body that passes `check`. Any failure is a plain "no".
bool fetch_checked(const std::string& url, const fs::path& dest,
                   const std::optional<std::string>& sha256, std::chrono::seconds timeout) {
  http::ClientRequest request;
  request.url = url;
  request.follow_redirects = true;
  request.connect_timeout = timeout;
  // This limits stalls, not the whole download, so a large file may take far longer than the
  // timeout.
  request.stall_timeout = timeout;
  try {
    // Running file_ok on the download means that a file put in place here is accepted by the next
    // resolve_file call with the same digest.
    return http::download_checked(request, dest, [&](const fs::path& file) {
             return file_ok(file, sha256);
           }).replaced;
  } catch (const std::exception&) {
    // Swallowing the exception lets resolve_file go on to its next source.
    return false;
  }
}

// One file of the model hub's repository at `endpoint` (or of a mirror of it).
bool fetch_from_hub(const std::string& endpoint, const std::string& name, const fs::path& dest,
                    const std::optional<std::string>& sha256) {
  // Trailing slashes are dropped because the path below starts with its own, so "host//" is cut to
  // "host".
  std::string base = endpoint;
  while (base.ends_with('/')) base.pop_back();
  const std::string url =
      base + "/" + HF_REPO + "/resolve/" + HF_REV + "/" + name;
  return fetch_checked(url, dest, sha256, std::chrono::seconds(60));
}

// Unlike a hub address, the base gets the bare file name, with no repository or revision in
// between.
bool fetch_from_base(const std::string& download_base, const std::string& name,
                     const fs::path& dest, const std::optional<std::string>& sha256) {
  const std::string separator = download_base.ends_with('/') ? "" : "/";
  return fetch_checked(download_base + separator + name, dest, sha256, std::chrono::seconds(60));
}

}  // namespace

const VlmSources& vlm_sources() {
  // The static is initialised once, under the language's own locking, so later changes to the
  // environment have no effect in this process.
  static const VlmSources sources = [] {
    VlmSources read;
    read.model_dir = user_home() / ".tavrin" / "models" / "vlm";
    read.dev_dir = env_text("TAVRIN_VLM_DIR");
    read.hub_endpoint = env_text("HF_ENDPOINT");
    if (read.hub_endpoint.empty()) read.hub_endpoint = PUBLIC_HUB;
    read.mirror = env_text("TAVRIN_VLM_MIRROR");
    read.download_base = env_text("TAVRIN_VLM_DOWNLOAD_BASE");
    return read;
  }();
  return sources;
}

void to_json(nlohmann::ordered_json& json, const VLMModelFiles& files) {
  json = {{"llm", files.llm},
          {"mmproj", files.mmproj},
          {"dir", files.dir},
          {"llm_file", files.llm_file},
          {"mmproj_file", files.mmproj_file}};
}

bool file_ok(const fs::path& path, const std::optional<std::string>& sha256) {
  std::error_code error;
  // The final error test is needed because file_size reports failure as the largest value, not 0.
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) == 0 || error) return false;
  if (!sha256 || sha256->empty()) return true;
  try {
    // Hashing reads the whole file, so it comes after the cheap tests and only when a digest was
    // given.
    return digests_equal(sha256_file_hex(path), *sha256);
  } catch (const std::exception&) {
    return false;
  }
}

std::string resolve_file(const std::string& name, const std::optional<std::string>& sha256,
                         const std::optional<std::string>& endpoint, bool allow_download,
                         const VlmSources& sources) {
  const fs::path dest = sources.model_dir / name;
  // Checked before anything else, so a good copy costs no network access and works with downloads
  // disabled.
  if (file_ok(dest, sha256)) return dest.string();
  if (!sources.dev_dir.empty()) {
    // A developer copy is returned in place and not copied to the model directory.
    const fs::path candidate = sources.dev_dir / name;
    if (file_ok(candidate, sha256)) return candidate.string();
  }
  if (!allow_download) throw FileNotFoundError(name + " not found and downloads disabled");
  std::error_code error;
  // An existing directory is no error here, so only the error code is tested, not the return
  // value.
  fs::create_directories(sources.model_dir, error);
  if (error) {
    throw OSError("Cannot create " + sources.model_dir.string() + ": " + error.message());
  }
  // The || chain stops at the first success, and the emptiness tests skip sources that are not
  // configured. A caller's endpoint therefore matters only after the hub and the mirror have
  // failed.
  const bool obtained =
      fetch_from_hub(sources.hub_endpoint, name, dest, sha256) ||
      (!sources.mirror.empty() && fetch_from_hub(sources.mirror, name, dest, sha256)) ||
      (endpoint && !endpoint->empty() && fetch_from_hub(*endpoint, name, dest, sha256)) ||
      (!sources.download_base.empty() &&
       fetch_from_base(sources.download_base, name, dest, sha256));
  if (obtained) return dest.string();
  throw RuntimeError("could not obtain " + name + "; place it in " + sources.model_dir.string());
}

VLMModelFiles ensure_models(const std::optional<std::string>& hf_endpoint, bool allow_download,
                            const VlmSources& sources) {
  VLMModelFiles files;
  // Without a digest, any non-empty regular file of this name is accepted. If the second call
  // throws, a first file already downloaded stays and is found next time.
  files.llm = resolve_file(LLM_FILE, std::nullopt, hf_endpoint, allow_download, sources);
  files.mmproj = resolve_file(MMPROJ_FILE, std::nullopt, hf_endpoint, allow_download, sources);
  // Stays the model directory even when a file was resolved from the developer directory.
  files.dir = sources.model_dir.string();
  return files;
}

// Only the model directory is removed; developer copies stay, so resolve_file can still find them.
RemovalReport remove_models(const VlmSources& sources) { return remove_tree(sources.model_dir); }

}  // namespace tavrin::mmc
