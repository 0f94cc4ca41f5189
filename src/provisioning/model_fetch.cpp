/*
 * Brings model files into the store and lets a file count as present only when its length and
 * digest fit its catalogue entry. v17_obtain first settles what it can locally, by keeping a
 * matching file or copying the shipped one, then makes one catalogue refresh for all remaining
 * names and downloads them in turn. Copy and download both write to a temporary file while
 * hashing, and commit it only after the checks. The lock for a name must be held during either,
 * because the temporary name is the same for all threads of a process.
 */
#include "provisioning/model_fetch.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/private_directories.hpp"
#include "core/sha256.hpp"
#include "core/temp_file.hpp"
#include "provisioning/model_error.hpp"
#include "provisioning/model_store.hpp"
#include "provisioning/progress_bar.hpp"

namespace tavrin::provisioning::detail {
namespace {

// One lock per model file name: two threads placing the same file would otherwise share
// one temporary name.
std::mutex& model_file_lock(const std::string& name) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  // Guards only the map. Entries are never erased, so the returned reference stays valid after
  // this lock is released.
  const std::lock_guard guard(registry_lock);
  auto& lock = locks[name];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

void create_store_folder(const std::filesystem::path& model_path) {
  create_private_directories(model_path.parent_path());
}

// A model file cannot be put where a folder or a special file stands: say so, naming it,
// instead of failing later on the rename.
void check_model_place(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link is judged as a link and allowed, even one that
  // points to a folder. If the status cannot be read, the check passes and leaves the error to
  // later steps.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
      std::filesystem::is_symlink(status)) {
    return;
  }
  throw V17ModelError(model_place_taken_message(path, std::filesystem::is_directory(status)));
}

bool address_is_usable(const std::optional<std::string>& url, const std::string& name,
                       const ModelCatalogEntry& entry) {
  const auto base = v17_store_base();
  if (!url || !base) return false;
  // The base is read from the environment again, so an address built under another setting is
  // refused. The closing "?" makes the file name match in full: an address for a.dat.old does not
  // pass for a.dat.
  const std::string prefix = *base + "g" + std::to_string(entry.gen) + "/" + name + "?";
  return url->starts_with(prefix);
}

// Steps of one download that may fail; every failure but a bad length or digest is
// reported as "Could not download" by the caller.
void download_into_place(const std::string& name, const ModelCatalogEntry& entry,
                         const std::string& url) {
  const auto path = v17_model_path(name);
  std::optional<ProgressBar> progress;
  std::optional<ExclusiveTempFile> file;
  Sha256 digest;
  std::int64_t received = 0;
  try {
    http::stream_body(
        store_request(url), kChunkSize,
        [&] {
          // The progress line and the temporary file are created only when this callback runs. If
          // it never does, file stays empty and the check after the transfer reports an incomplete
          // download.
          progress.emplace(entry.size, name);
          file.emplace(v17_temporary_path(name));
        },
        [&](std::span<const char> chunk) {
          received += static_cast<std::int64_t>(chunk.size());
          // With a size of 10 and two chunks of 6, received reaches 12 and the second chunk is
          // neither hashed nor written. received keeps the excess, so the length check below
          // cannot succeed.
          if (received > entry.size) return false;  // too long: never written
          digest.update(chunk);
          file->write(chunk);
          progress->update(static_cast<std::int64_t>(chunk.size()));
          return true;
        });
  } catch (...) {
    if (progress) progress->close();
    throw;
  }
  if (progress) progress->close();
  if (!file || received != entry.size || !digests_equal(digest.finish_hex(), entry.sha256)) {
    throw V17ModelError(incomplete_download_message(name));
  }
  file->commit_as(path);
}

}  // namespace

bool v17_model_matches(const std::filesystem::path& path, const ModelCatalogEntry& entry) {
  // A missing file gives false here, not an exception, so the caller simply goes on to obtain it.
  if (!std::filesystem::is_regular_file(path)) return false;
  if (static_cast<std::int64_t>(std::filesystem::file_size(path)) != entry.size) return false;
  return digests_equal(sha256_file_hex(path), entry.sha256);
}

bool v17_install_shipped(const std::string& name, const ModelCatalogEntry& entry) {
  const auto source = shipped_models_dir() / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return false;
  const auto size = std::filesystem::file_size(source, ec);
  if (ec || static_cast<std::int64_t>(size) != entry.size) return false;
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;

  const auto path = v17_model_path(name);
  create_store_folder(path);
  ExclusiveTempFile file(v17_temporary_path(name));
  Sha256 digest;
  std::int64_t copied = 0;
  std::vector<char> chunk(kChunkSize);
  // The last read is usually short and sets the end-of-file state, yet gcount still reports its
  // bytes, so they are processed before the loop ends. A file of exactly two chunks needs a third
  // read, which returns 0 and breaks.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    copied += static_cast<std::int64_t>(got);
    if (copied > entry.size) return false;  // the shipped copy grew since it was measured
    digest.update({chunk.data(), got});
    file.write({chunk.data(), got});
  }
  // Separates a real read error, which is thrown, from a normal end of file, after which the
  // length and digest decide.
  if (in.bad()) throw OSError("Cannot read " + source.string());
  if (copied != entry.size || !digests_equal(digest.finish_hex(), entry.sha256)) return false;
  file.commit_as(path);
  return true;
}

void v17_fetch_model(const std::string& name, const ModelCatalogEntry& entry,
                     const std::optional<std::string>& url) {
  // Also ensures that url holds a value before it is dereferenced below.
  if (!address_is_usable(url, name, entry)) {
    throw V17ModelError(no_download_address_message(name));
  }
  create_store_folder(v17_model_path(name));
  try {
    download_into_place(name, entry, *url);
  } catch (const V17ModelError&) {
    throw;
  } catch (const std::exception& error) {
    throw V17ModelError(transfer_failure_message(name, error));
  }
}

std::vector<std::string> v17_obtain(const std::vector<std::string>& files) {
  std::vector<std::string> missing;
  for (const auto& name : files) {
    // Held for one name at a time and released before the next, so calls that list the same files
    // in different orders cannot deadlock.
    const std::lock_guard guard(model_file_lock(name));
    check_model_place(v17_model_path(name));
    const auto entry = v17_catalog_entry(name);
    // Without an entry a file already in place cannot be judged, so its name goes to missing as
    // well; the check after the refresh may still keep it without a download.
    if (entry &&
        (v17_model_matches(v17_model_path(name), *entry) || v17_install_shipped(name, *entry))) {
      continue;
    }
    missing.push_back(name);
  }

  if (!missing.empty()) {
    const auto refresh = v17_catalog_refresh(missing);
    for (const auto& name : missing) {
      const auto& entry = refresh.entries.at(name);
      const std::lock_guard guard(model_file_lock(name));
      // The locks were released during the refresh, so another thread may have finished this file.
      // A name listed twice also ends here the second time.
      if (v17_model_matches(v17_model_path(name), entry)) continue;  // placed meanwhile
      const auto address = refresh.addresses.find(name);
      v17_fetch_model(name, entry,
                      address == refresh.addresses.end()
                          ? std::nullopt
                          : std::optional<std::string>(address->second));
    }
  }

  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& name : files) paths.push_back(v17_model_path(name).string());
  return paths;
}

}  // namespace tavrin::provisioning::detail
