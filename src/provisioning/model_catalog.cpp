/*
 * Looks up, merges and checks the JSON catalogues that say what each model file must look like. A
 * lookup tries the shipped catalogue first, then the file remembered under the home folder. A
 * refresh downloads the store's catalogue, compares it with the shipped entries and derives the
 * download addresses; it writes the remembered file only after every requested name has passed.
 * Problems in local catalogues travel as ValueError and problems with the store as V17ModelError,
 * and the callers depend on that split.
 */
#include "provisioning/model_catalog.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/home_dir.hpp"
#include "core/http_client.hpp"
#include "core/private_directories.hpp"
#include "core/temp_file.hpp"
#include "provisioning/model_error.hpp"
#include "provisioning/model_store.hpp"

namespace tavrin::provisioning::detail {
namespace {

// A store catalogue is a few lines per model file; anything far larger is not one.
constexpr std::size_t kMaxCatalogBytes = std::size_t{4} * 1048576;

// The type is tested before get because the JSON library converts a fractional number silently: a
// size of 12.7 would become 12.
std::int64_t integer_field(const nlohmann::json& value, const char* key) {
  const auto& field = value.at(key);
  if (!field.is_number_integer()) {
    throw ValueError(std::string("catalogue entry field \"") + key + "\" is not an integer");
  }
  return field.get<std::int64_t>();
}

// Fresh entries of downloaded files are kept beside the model store, so that later calls
// check those files without asking the store again. Shipped (pinned) entries come first.
std::filesystem::path remembered_catalog_path() {
  return anpr_home() / "models" / "v17_catalog.json";
}

// Reads a catalogue file; nullopt when it is missing. Throws ValueError when unreadable.
std::optional<nlohmann::json> read_catalog(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  nlohmann::json catalog;
  try {
    catalog = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& error) {
    throw ValueError("unreadable model catalogue " + path.string() + ": " + error.what());
  }
  // An array or a bare number is valid JSON too, but the callers look up members by file name,
  // which needs an object.
  if (!catalog.is_object()) throw ValueError("model catalogue " + path.string() + " is no object");
  return catalog;
}

// Best effort: a catalogue that cannot be kept only means asking the store again.
void remember(const std::map<std::string, ModelCatalogEntry>& entries) {
  static std::mutex lock;
  // Reading, merging and replacing must be one step among threads: otherwise two refreshes could
  // start from the same old content and the later one would drop the other's entries. The
  // temporary name differs only by process, so threads need the lock for that as well.
  const std::lock_guard guard(lock);
  try {
    const auto path = remembered_catalog_path();
    nlohmann::json catalog = nlohmann::json::object();
    try {
      // A missing file gives the empty object. A damaged one throws before the assignment, so
      // catalog is still empty and the whole file is rewritten.
      catalog = read_catalog(path).value_or(catalog);
    } catch (const ValueError&) {
      // replaced below
    }
    // Entries are merged by name: when the file holds a and b and the refresh brings b and c, a is
    // kept, b overwritten and c added.
    for (const auto& [name, entry] : entries) {
      catalog[name] = {{"size", entry.size}, {"sha256", entry.sha256}, {"gen", entry.gen}};
    }
    create_private_directories(path.parent_path());
    auto temporary = path;
    temporary += ".part" + std::to_string(getpid());
    ExclusiveTempFile file(temporary);
    const std::string text = catalog.dump(2) + "\n";
    file.write({text.data(), text.size()});
    file.commit_as(path);
  } catch (const std::exception&) {
    // not kept
  }
}

std::string fetch_store_catalog(const std::string& base, const std::string& first_name) {
  std::string text;
  try {
    http::stream_body(
        store_request(base + "catalog.json"), kChunkSize, [] {},
        [&](std::span<const char> chunk) {
          // Tested before the append, so text never exceeds 4 * 1048576 = 4194304 bytes; a
          // catalogue of exactly that length is still accepted.
          if (text.size() + chunk.size() > kMaxCatalogBytes) {
            throw ValueError("model catalogue too large");
          }
          text.append(chunk.data(), chunk.size());
          return true;
        });
  } catch (const std::exception& error) {
    throw V17ModelError(transfer_failure_message(first_name, error));
  }
  return text;
}

nlohmann::json parse_store_catalog(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // one test below covers bad syntax and a wrong top-level type.
  auto catalog = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!catalog.is_object()) {
    throw V17ModelError("The model catalogue of the model store could not be read.");
  }
  return catalog;
}

}  // namespace

ModelCatalogEntry catalog_entry_from_json(const nlohmann::json& value) {
  try {
    ModelCatalogEntry entry;
    entry.size = integer_field(value, "size");
    entry.sha256 = value.at("sha256").get<std::string>();
    entry.gen = integer_field(value, "gen");
    return entry;
  } catch (const nlohmann::json::exception& error) {
    throw ValueError(std::string("unusable catalogue entry: ") + error.what());
  }
}

std::optional<ModelCatalogEntry> v17_pinned_entry(std::string_view file_name) {
  const auto catalog = read_catalog(shipped_models_dir() / "catalog.json");
  if (!catalog) return std::nullopt;
  const auto found = catalog->find(file_name);
  if (found == catalog->end()) return std::nullopt;
  return catalog_entry_from_json(*found);
}

std::optional<ModelCatalogEntry> v17_catalog_entry(std::string_view file_name) {
  // This lookup stands outside the try: a damaged shipped catalogue reaches the caller as
  // ValueError, while a damaged remembered one counts as no entry.
  if (auto pinned = v17_pinned_entry(file_name)) return pinned;
  try {
    const auto catalog = read_catalog(remembered_catalog_path());
    if (!catalog) return std::nullopt;
    const auto found = catalog->find(file_name);
    if (found == catalog->end()) return std::nullopt;
    return catalog_entry_from_json(*found);
  } catch (const ValueError&) {
    return std::nullopt;  // a damaged cache only means asking the store again
  }
}

CatalogRefresh v17_catalog_refresh(const std::vector<std::string>& file_names) {
  CatalogRefresh refresh;
  const auto base = v17_store_base();
  if (!base) {
    for (const auto& name : file_names) {
      auto pinned = v17_pinned_entry(name);
      if (!pinned) throw V17ModelError(no_download_address_message(name));
      refresh.entries.emplace(name, std::move(*pinned));
    }
    return refresh;
  }

  // One request serves all names; front() is why the list must not be empty, and it supplies the
  // file name for a failure message.
  const auto catalog = parse_store_catalog(fetch_store_catalog(*base, file_names.front()));
  for (const auto& name : file_names) {
    const auto found = catalog.find(name);
    if (found == catalog.end()) {
      throw V17ModelError("The model store does not offer " + name + ".");
    }
    ModelCatalogEntry fresh;
    try {
      fresh = catalog_entry_from_json(*found);
    } catch (const ValueError&) {
      throw V17ModelError("The model catalogue of the model store could not be read.");
    }
    const auto pinned = v17_pinned_entry(name);
    // gen is left out of the comparison, so the store may move a file to another folder: pinned
    // gen 2 and fresh gen 3 with equal size and digest pass, and the address then uses g3. A name
    // without a pinned entry is taken as the store lists it.
    if (pinned && (pinned->size != fresh.size || pinned->sha256 != fresh.sha256)) {
      throw V17ModelError("The model store lists " + name +
                          " with another size or SHA-256 digest than this installation "
                          "expects; it was refused. Check TAVRIN_ANPR_MODEL_STORE.");
    }
    // Must come before the next line, which moves from fresh.
    refresh.addresses.emplace(name, v17_download_address(*base, name, fresh));
    refresh.entries.emplace(name, std::move(fresh));
  }
  remember(refresh.entries);
  return refresh;
}

// With gen 3 and file a.dat the result is the base followed by g3/a.dat?sha256= and the digest.
// The base must already end in a slash, and address_is_usable in model_fetch.cpp expects this same
// layout, so change both together.
std::string v17_download_address(const std::string& base, std::string_view file_name,
                                 const ModelCatalogEntry& entry) {
  return base + "g" + std::to_string(entry.gen) + "/" + std::string(file_name) +
         "?sha256=" + entry.sha256;
}

}  // namespace tavrin::provisioning::detail
