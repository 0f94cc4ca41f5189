/*
 * Keeps runtime builds as folders whose BUILD.json both marks an installed build and lists the
 * digests its files are checked against. A new build is made in a dot-named staging folder, gets
 * its record once its files are in place, and is then renamed to its final name, after which the
 * active link is switched to it. The state lives wholly on disk, so each call reads it afresh.
 */
#include "runtime/build_store.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/errors.hpp"
#include "core/sha256.hpp"
#include "runtime/runtime_builds.hpp"

namespace tavrin::onnxruntime {
namespace {

constexpr const char* kRecordName = "BUILD.json";
constexpr const char* kActiveName = "active";

// A missing record and one that does not parse both give nothing, so callers need only one test.
std::optional<nlohmann::json> read_record(const std::filesystem::path& folder) {
  std::ifstream in(folder / kRecordName);
  if (!in) return std::nullopt;
  try {
    return nlohmann::json::parse(in);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::map<std::string, std::string> installed_runtimes(const std::string& shipped_version) {
  std::map<std::string, std::string> installed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(builds_dir(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Dot names are the working entries made below (.staging-, .old-, .active-next), so a
    // half-made build is not listed.
    if (name == kActiveName || name.starts_with(".") || it->is_symlink(ec)) continue;
    if (!it->is_directory(ec)) continue;
    const auto record = read_record(it->path());
    if (record && record->contains("version") && (*record)["version"].is_string()) {
      installed[name] = (*record)["version"].get<std::string>();
    }
  }
  if (installed.empty() && std::filesystem::exists(shipped_library_path(), ec)) {
    installed["onnxruntime"] = shipped_version;
  }
  return installed;
}

std::filesystem::path build_folder(const std::string& name) { return builds_dir() / name; }

std::filesystem::path fresh_staging_folder(const std::string& name) {
  const auto staging = builds_dir() / (".staging-" + name);
  std::filesystem::remove_all(staging);
  std::filesystem::create_directories(staging);
  return staging;
}

void write_build_record(const std::filesystem::path& folder, const std::string& name,
                        const std::string& version, const std::string& source) {
  nlohmann::ordered_json record{{"name", name}, {"version", version}, {"source", source}};
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The record cannot hold its own digest, and one left from an earlier write would be stale.
    if (entry.path().filename() == kRecordName) continue;
    files[entry.path().filename().string()] = sha256_file_hex(entry.path());
  }
  record["files"] = files;
  std::ofstream out(folder / kRecordName);
  out << record.dump(2) << "\n";
  // Buffered output may fail only when flushed, so the stream is tested after that.
  if (!out.flush()) throw OSError("Cannot write " + (folder / kRecordName).string());
}

bool build_files_intact(const std::filesystem::path& folder) {
  const auto record = read_record(folder);
  if (!record || !record->contains("files") || !(*record)["files"].is_object()) return false;
  try {
    for (const auto& [file, digest] : (*record)["files"].items()) {
      const auto path = folder / file;
      // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
      if (std::filesystem::is_symlink(path) || !std::filesystem::is_regular_file(path)) {
        return false;
      }
      if (!digest.is_string() || !digests_equal(sha256_file_hex(path), digest.get<std::string>())) {
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void activate_staged_build(const std::filesystem::path& staging, const std::string& name) {
  const auto target = build_folder(name);
  const auto old = builds_dir() / (".old-" + name);
  // An .old- folder left by an interrupted switch would make the rename below fail, as a directory
  // cannot replace a non-empty one.
  std::filesystem::remove_all(old);
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) std::filesystem::rename(target, old);
  std::filesystem::rename(staging, target);
  const auto link = active_build_link();
  const auto next_link = builds_dir() / ".active-next";
  std::filesystem::remove(next_link, ec);
  // The target is the bare name, resolved from the folder that holds the link, so the link stays
  // valid when the whole tree moves.
  std::filesystem::create_directory_symlink(name, next_link);
  std::filesystem::rename(next_link, link);
  std::filesystem::remove_all(old);
}

void deactivate_builds() {
  std::error_code ec;
  std::filesystem::remove(active_build_link(), ec);
}

}  // namespace tavrin::onnxruntime
