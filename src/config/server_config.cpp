/*
 * Builds the settings document in layers and writes it back as YAML. Both loaders merge the file
 * over the defaults, but load_config survives a bad file and then adds the environment, while
 * load_config_for_update fails on a bad file and leaves the environment out. A change therefore
 * goes from load_config_for_update to save_config, which swaps the secret in a copy for the one on
 * disk before it writes. The file is read anew by each of these calls, so nothing is cached here.
 */
#include "config/server_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <unordered_map>

#include "config/atomic_file.hpp"
#include "config/config_dirs.hpp"
#include "config/config_yaml.hpp"
#include "config/env_overrides.hpp"
#include "core/errors.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
namespace detail = server_config::detail;

constexpr const char* kSettingsFileName = "server_config.yaml";

fs::path resolve_path(const std::optional<fs::path>& config_path) {
  return config_path ? *config_path : get_config_dir() / kSettingsFileName;
}

// Whether anything exists at `path`. "Not there" answers are false; anything else (such as
// no permission to search the directory) is an error for the caller.
bool path_exists(const fs::path& path) {
  // stat follows links, so a link whose target is gone counts as absent (ENOENT), as does a path
  // that runs through a plain file (ENOTDIR).
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EBADF) return false;
  detail::throw_os_error(errno, path);
}

// Null, false, zero, the empty text and empty collections count as "no settings".
bool is_empty_document(const ServerConfig& value) {
  switch (value.type()) {
    case ServerConfig::value_t::null:
      return true;
    case ServerConfig::value_t::boolean:
      return !value.get<bool>();
    case ServerConfig::value_t::number_integer:
    case ServerConfig::value_t::number_unsigned:
    case ServerConfig::value_t::number_float:
      // All three number types convert to double, so one comparison serves them; negative zero
      // counts as zero too.
      return value.get<double>() == 0.0;
    case ServerConfig::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case ServerConfig::value_t::array:
    case ServerConfig::value_t::object:
      return value.empty();
    // Only binary and discarded values are left, and neither counts as empty.
    default:
      return false;
  }
}

// The settings file's top-level mapping. Throws on a read, parse or shape failure.
ServerConfig read_settings_file(const fs::path& path) {
  ServerConfig document = detail::parse_yaml(detail::read_file(path));
  // Comes before the shape test, so a top level of "[]" or "false" merges as nothing, whereas
  // "[1]" is an error.
  if (is_empty_document(document)) return ServerConfig::object();
  if (!document.is_object()) throw ValueError("the top level is not a mapping of sections");
  return document;
}

// Merges `override` into `base`: mappings merge key by key, anything else replaces; new
// keys come after the existing ones. An index of base's keys keeps it linear in the keys.
void deep_merge(ServerConfig& base, const ServerConfig& override) {
  // The members of an ordered object lie in a vector of pairs. The index holds positions, not
  // pointers, because emplace_back may move the elements.
  auto& members = base.get_ref<ServerConfig::object_t&>();
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < members.size(); ++i) {
    index.emplace(std::next(members.begin(), static_cast<std::ptrdiff_t>(i))->first, i);
  }
  for (const auto& [key, value] : override.items()) {
    if (const auto found = index.find(key); found != index.end()) {
      ServerConfig& existing =
          std::next(members.begin(), static_cast<std::ptrdiff_t>(found->second))->second;
      // With defaults host and port 8000, a file that gives only port 9000 under server keeps the
      // host. A file that gives null for server replaces the whole section.
      if (existing.is_object() && value.is_object()) {
        deep_merge(existing, value);
      } else {
        // The key keeps its place, so replaced settings stay in the order of the defaults.
        existing = value;
      }
    } else {
      // Runs before the append, while size() is still the position that the new member will get.
      index.emplace(key, members.size());
      members.emplace_back(key, value);
    }
  }
}

// The mmc.api_secret that the settings file at `path` holds now; empty text when it holds
// none or cannot be read.
ServerConfig stored_api_secret(const fs::path& path) {
  try {
    if (!path_exists(path)) return "";
    // Const, so the indexing below cannot insert anything; on a const document a key must exist
    // before operator[] is used, hence the contains calls.
    const ServerConfig stored = read_settings_file(path);
    if (stored.contains("mmc") && stored["mmc"].is_object() &&
        stored["mmc"].contains("api_secret")) {
      // Handed back with whatever type the file gave it, without conversion to text.
      return stored["mmc"]["api_secret"];
    }
  } catch (const std::exception&) {
    // An unreadable file has no secret to keep.
  }
  return "";
}

// The one option that differs between callers is keep_existing: save_config passes false to
// replace the file, save_default_config passes true.
void write_settings(const fs::path& path, const ServerConfig& document, bool keep_existing) {
  detail::write_file_atomically(
      path, detail::to_yaml(document),
      {.owner_only = true, .follow_symlink = true, .keep_existing = keep_existing});
}

}  // namespace

ServerConfig get_default_config() {
  // Looked up once, so that the database and the log file follow the same directory.
  const fs::path config_dir = get_config_dir();
  // A braced list made up of pairs that start with a string becomes an object. The empty list of
  // cors_origins has no pairs to show its type, so it is spelled out as an array.
  return {
      {"server",
       {{"host", "127.0.0.1"},
        {"port", 8000},
        {"cors_origins", ServerConfig::array()},
        {"threads", 4}}},
      {"models",
       {{"detector_version", "v17"},
        {"detector_model", "640p_fp32"},
        {"ocr_version", "v17"},
        {"ocr_model", "fp32"},
        {"region", "univ"},
        {"backend", "cpu"},
        {"confidence", 0.25}}},
      {"storage",
       {{"save_images", true},
        {"max_history", 1000},
        {"max_logs", 500},
        {"database", (config_dir / "server_history.db").string()}}},
      {"health", {{"enabled", true}, {"interval", 30}, {"max_failures", 3}}},
      {"mmc",
       {{"enabled", true},
        {"backend", "cloud"},
        {"api_secret", ""},
        {"local",
         {{"model_path", ""},
          {"mmproj_path", ""},
          {"server_url", ""},
          {"n_gpu_layers", 99},
          {"ctx", 4096},
          {"mmc_expand", 12.0},
          {"target_long", 1280},
          {"hf_endpoint", ""},
          {"allow_download", true}}}}},
      {"logging", {{"level", "info"}, {"file", (config_dir / "logs" / "server.log").string()}}},
  };
}

ServerConfig load_config(const std::optional<fs::path>& config_path) {
  ServerConfig config = get_default_config();
  const fs::path path = resolve_path(config_path);
  // Stands outside the try block, so a failure to ask about the file reaches the caller instead of
  // becoming a warning.
  if (path_exists(path)) {
    try {
      // The file is read and checked in full before the merge begins, so a file that fails there
      // leaves the defaults untouched.
      deep_merge(config, read_settings_file(path));
    } catch (const std::exception& error) {
      std::cout << "Warning: Could not load " << path.string() << ": " << error.what() << std::endl;
    }
  }
  // Runs whether the file was merged, skipped or missing.
  detail::apply_env_overrides(config);
  return config;
}

ServerConfig load_config_for_update(const std::optional<fs::path>& config_path) {
  ServerConfig config = get_default_config();
  const fs::path path = resolve_path(config_path);
  if (!path_exists(path)) return config;
  try {
    deep_merge(config, read_settings_file(path));
  } catch (const std::exception& error) {
    // Whatever went wrong in reading, parsing or merging leaves as a ValueError; only the message
    // of the first error is kept.
    throw ValueError("Could not load " + path.string() + ": " + error.what());
  }
  return config;
}

fs::path save_config(const ServerConfig& config, const std::optional<fs::path>& config_path) {
  fs::path path = resolve_path(config_path);
  detail::make_directories(path.parent_path());
  // A copy, so the caller's record keeps the secret it is running with.
  ServerConfig document = config;
  if (document.is_object() && document.contains("mmc") && document["mmc"].is_object() &&
      document["mmc"].contains("api_secret")) {
    // Must come before the write, which replaces the file that this reads.
    document["mmc"]["api_secret"] = stored_api_secret(path);
  }
  write_settings(path, document, /*keep_existing=*/false);
  return path;
}

fs::path save_default_config() {
  const fs::path config_dir = get_config_dir();
  detail::make_directories(config_dir);
  fs::path path = config_dir / kSettingsFileName;
  if (path_exists(path)) return path;
  // A file may appear between the check above and this write, so the write is told to keep an
  // existing one.
  write_settings(path, get_default_config(), /*keep_existing=*/true);
  return path;
}

}  // namespace tavrin
