#include "mmc/llama_install.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/archive_extract.hpp"
#include "core/child_process.hpp"
#include "core/errors.hpp"
#include "core/home_dir.hpp"
#include "core/http_client.hpp"
#include "core/program_lookup.hpp"
#include "core/sha256.hpp"
#include "core/temp_file.hpp"

namespace tavrin::mmc {
namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string strip(const std::string& text) {
  const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), is_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  return first < last ? std::string(first, last) : std::string();
}

bool exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

std::optional<std::string> marker_path(const LlamaInstallSettings& settings) {
  std::ifstream marker(bin_marker(settings), std::ios::binary);
  if (!marker) return std::nullopt;
  std::ostringstream text;
  text << marker.rdbuf();
  std::string path = strip(text.str());
  if (path.empty() || !exists(path)) return std::nullopt;
  return path;
}

void write_marker(const LlamaInstallSettings& settings, const fs::path& program) {
  const fs::path marker = bin_marker(settings);
  fs::path scratch = marker;
  scratch += ".new";
  ExclusiveTempFile file(scratch);
  const std::string text = program.string();
  file.write(text);
  file.commit_as(marker);
}

// A scratch directory beside a candidate directory, removed with what it holds unless its
// tree was moved into place.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& beside) {
    std::string pattern = beside.string() + ".part-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw OSError("Cannot create a directory beside " + beside.string());
    }
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() { rm_path(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Downloads the archive at `url` into a scratch directory, checks it against `sha256` when
// the release published one, unpacks it there and puts the tree in place as `candidate`.
void download_extract(const std::string& url, const std::string& archive_name,
                      const std::optional<std::string>& sha256, const fs::path& candidate) {
  const ScratchDir scratch(candidate);
  const fs::path archive = scratch.path() / archive_name;
  const http::ClientRequest request = release_request(url, std::chrono::seconds(600));
  bool digest_matched = true;
  const auto download = http::download_checked(request, archive, [&](const fs::path& file) {
    digest_matched = !sha256 || digests_equal(sha256_file_hex(file), *sha256);
    return digest_matched;
  });
  if (download.response.status < 200 || download.response.status > 299) {
    throw RuntimeError("HTTP Error " + std::to_string(download.response.status));
  }
  if (!digest_matched) throw RuntimeError("the archive does not match its published SHA-256");
  const fs::path tree = scratch.path() / "tree";
  fs::create_directory(tree);
  if (const auto format = archive_format_of(archive_name)) {
    extract_archive(archive, tree, *format);
  }
  std::error_code ignored;
  fs::remove(archive, ignored);
  rm_path(candidate);
  fs::rename(tree, candidate);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string chosen_variant(const std::string& variant, const Platform& platform) {
  if (variant != "auto") return variant;
  if (platform.system == "linux") return gpu_present() ? "vulkan" : "cpu";
  if (platform.system == "windows") return gpu_present() ? "cuda" : "cpu";
  return "metal";
}

std::vector<std::string> candidate_variants(const std::string& variant, const Platform& platform) {
  std::vector<std::string> candidates = {variant};
  if ((platform.system == "linux" && variant == "vulkan") ||
      (platform.system == "windows" && variant == "cuda")) {
    candidates.emplace_back("cpu");
  }
  return candidates;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries) text += (text.empty() ? "" : "; ") + entry;
  return text;
}

}  // namespace

const LlamaInstallSettings& llama_install_settings() {
  static const LlamaInstallSettings settings = [] {
    LlamaInstallSettings read;
    read.bin_dir = user_home() / ".tavrin" / "bin";
    read.api_latest_url = "https://" + env_or("TAVRIN_LLAMA_API_HOST", "api.github.com") +
                          "/repos/ggml-org/llama.cpp/releases/latest";
    read.download_base = "https://" + env_or("TAVRIN_LLAMA_DL_HOST", "github.com") +
                         "/ggml-org/llama.cpp/releases/download";
    return read;
  }();
  return settings;
}

fs::path bin_marker(const LlamaInstallSettings& settings) {
  return settings.bin_dir / "llama_server_path.txt";
}

void to_json(nlohmann::ordered_json& json, const LlamaServerInstall& install) {
  json = {{"path", install.path},
          {"variant", install.variant},
          {"tag", install.tag ? nlohmann::ordered_json(*install.tag) : nullptr},
          {"note", install.note ? nlohmann::ordered_json(*install.note) : nullptr}};
}

std::string find_server_bin(const std::optional<std::string>& override,
                            const LlamaInstallSettings& settings) {
  if (override && !override->empty()) return *override;
  if (const char* named = std::getenv("TAVRIN_LLAMA_SERVER"); named != nullptr && exists(named)) {
    return named;
  }
  if (auto marked = marker_path(settings)) return *marked;
  if (auto found = find_on_path(LLAMA_SERVER_NAME)) return found->string();
  return LLAMA_SERVER_NAME;
}

bool server_bin_runs(const std::string& program, std::chrono::milliseconds limit) {
  try {
    const auto file = find_on_path(program);
    if (!file || writable_by_others(*file)) return false;
    const auto outcome = process::run_to_end(*file, {program, "--version"}, limit);
    if (!outcome.exit_code) return false;
    return *outcome.exit_code == 0 ||
           lower(outcome.out + outcome.err).find("version") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<fs::path> find_in_tree(const fs::path& root, const std::string& name) {
  std::error_code error;
  std::vector<fs::path> subdirectories;
  std::optional<fs::path> with_exe;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) {
      if (!it->is_symlink(ignored)) subdirectories.push_back(it->path());
      continue;
    }
    const std::string file_name = it->path().filename().string();
    if (file_name == name) return it->path();
    if (file_name == name + ".exe") with_exe = it->path();
  }
  if (with_exe) return with_exe;
  for (const auto& directory : subdirectories) {
    if (auto found = find_in_tree(directory, name)) return found;
  }
  return std::nullopt;
}

LlamaServerInstall download_server_bin(const std::string& variant,
                                       const std::optional<std::string>& tag, bool force,
                                       const LlamaInstallSettings& settings) {
  const Platform platform = settings.platform.value_or(os_arch());
  if (variant != "auto" && !is_safe_name_part(variant)) {
    throw ValueError("invalid llama-server variant: " + variant);
  }
  if (tag && !tag->empty() && !is_safe_name_part(*tag)) {
    throw ValueError("invalid release tag: " + *tag);
  }
  if (!force) {
    const std::string found = find_server_bin(std::nullopt, settings);
    if (found != LLAMA_SERVER_NAME && exists(found) &&
        server_bin_runs(found, settings.run_check_limit)) {
      return {found, "existing", std::nullopt, "already available"};
    }
  }
  const std::string chosen = chosen_variant(variant, platform);
  LlamaRelease release;
  if (tag && !tag->empty()) {
    release.tag = *tag;
  } else {
    release = resolve_latest_llama_release(settings.api_latest_url);
  }
  fs::create_directories(settings.bin_dir);
  std::vector<std::string> errors;
  for (const auto& candidate_variant : candidate_variants(chosen, platform)) {
    const LlamaAsset asset = llama_asset(release.tag, platform.system, platform.arch,
                                         candidate_variant);
    if (!asset.name) {
      errors.push_back(candidate_variant + ": " + asset.note.value_or(""));
      continue;
    }
    try {
      const fs::path candidate =
          fs::absolute(settings.bin_dir / ("llama-" + release.tag + "-" + candidate_variant));
      std::error_code error;
      if (force || !fs::exists(candidate, error)) {
        const auto digest = release.sha256_by_asset.find(*asset.name);
        download_extract(settings.download_base + "/" + release.tag + "/" + *asset.name,
                         *asset.name,
                         digest != release.sha256_by_asset.end()
                             ? std::optional<std::string>(digest->second)
                             : std::nullopt,
                         candidate);
      }
      const auto program = find_in_tree(candidate, LLAMA_SERVER_NAME);
      if (!program) {
        errors.push_back(candidate_variant + ": llama-server not in archive");
        continue;
      }
      if (platform.system != "windows") {
        fs::permissions(*program, fs::perms(0755), fs::perm_options::replace, error);
      }
      if (!server_bin_runs(program->string(), settings.run_check_limit)) {
        errors.push_back(candidate_variant + ": binary failed to run (missing runtime libs?)");
        continue;
      }
      write_marker(settings, *program);
      return {program->string(), candidate_variant, release.tag, asset.note};
    } catch (const std::exception& failure) {
      errors.push_back(candidate_variant + ": " + failure.what());
    }
  }
  throw RuntimeError("could not obtain llama-server (" + platform.system + "/" + platform.arch +
                     "); build from source and set TAVRIN_LLAMA_SERVER. Details: " +
                     joined(errors));
}

RemovalReport remove_server_bin(const LlamaInstallSettings& settings) {
  return remove_tree(settings.bin_dir);
}

}  // namespace tavrin::mmc
