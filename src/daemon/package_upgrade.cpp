/*
 * Upgrades an installation to the newest release of a source. install compares versions first,
 * then downloads, extracts and checks everything in a scratch folder, and only after that renames
 * the tree into versions/ and swaps the "current" link. Failures travel as exceptions up to
 * upgrade_installation, which turns them into a message and exit status 1, while the scratch
 * folder is removed on the way out.
 */
#include "daemon/package_upgrade.hpp"

#include <stdlib.h>

#include "core/archive_extract.hpp"
#include "daemon/installation.hpp"
#include "daemon/release_source.hpp"

namespace tavrin::daemon {
namespace {

// A scratch folder inside versions/ (same file system, so the rename is atomic), removed
// with whatever is left in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / ".incoming-XXXXXX").string();
    // mkdtemp creates the folder and replaces the X's in place, which is why it needs a writable
    // string.
    if (mkdtemp(pattern.data()) == nullptr) throw OSError("cannot make a folder in " + parent.string());
    path_ = pattern;
  }
  ~ScratchDir() {
    // This may run while another exception is unwinding, where a second one would end the program;
    // errors are therefore dropped.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The extracted version folder: the tree itself, or its one top folder (CPack's layout).
std::filesystem::path version_tree(const std::filesystem::path& tree) {
  if (std::filesystem::exists(tree / "bin")) return tree;
  std::filesystem::path only;
  for (const auto& entry : std::filesystem::directory_iterator(tree)) {
    // A second entry or a plain file means there is no single top folder, so the tree itself is
    // the answer and the caller's check decides.
    if (!only.empty() || !entry.is_directory()) return tree;
    only = entry.path();
  }
  return only.empty() ? tree : only;
}

// Points root/current at versions/<version> in one rename of a fresh link over it.
void swap_current(const std::filesystem::path& root, const std::string& version,
                  const std::filesystem::path& scratch) {
  // The link is first made in the scratch folder, which no other run shares, and then renamed,
  // because create_symlink cannot replace an existing "current".
  const std::filesystem::path link = scratch / "current";
  std::filesystem::create_symlink(std::filesystem::path("versions") / version, link);
  std::filesystem::rename(link, root / "current");
}

int install(const std::filesystem::path& root, const std::string& source, std::ostream& out) {
  const std::string installed = read_version_file(root / "current");
  const std::optional<Release> newest = newest_release(list_releases(source));
  if (!newest) throw ReleaseError("no release archive listed in " + source);
  // An installed 4.10.0 with 4.9.1 as the newest listed compares below 0 and stays, so an upgrade
  // never goes backwards. An "unknown" version cannot be compared and is always replaced.
  if (installed != "unknown" && compare_versions(newest->version, installed) <= 0) {
    out << "Already at latest version (" << installed << ")\n";
    return 0;
  }
  const std::filesystem::path versions = root / "versions";
  // Declared before anything is fetched, so that the archive, a partial tree and a replaced folder
  // go away on return and on a throw alike.
  const ScratchDir scratch(versions);
  const std::filesystem::path archive = scratch.path() / newest->file_name;
  fetch_release(source, *newest, archive);
  const std::filesystem::path tree = scratch.path() / "tree";
  std::filesystem::create_directory(tree);
  extract_archive(archive, tree, ArchiveFormat::tar);
  const std::filesystem::path top = version_tree(tree);
  if (!std::filesystem::is_regular_file(top / "bin" / "tavrin-anpr-server")) {
    throw ReleaseError(newest->file_name + " holds no bin/tavrin-anpr-server");
  }
  const std::filesystem::path target = versions / newest->version;
  // A rename cannot replace a folder that has content, so an existing one must move out first.
  if (std::filesystem::exists(std::filesystem::symlink_status(target))) {
    std::filesystem::rename(target, scratch.path() / "replaced");  // an unfinished earlier copy
  }
  std::filesystem::rename(top, target);
  // The link follows the tree: had the rename above failed, "current" would still name the
  // previous version.
  swap_current(root, newest->version, scratch.path());
  out << "Installed " << newest->version << " (previous: " << installed << ")\n";
  return 0;
}

}  // namespace

int upgrade_installation(const std::filesystem::path& root, const std::string& source,
                         std::ostream& out, std::ostream& err) {
  try {
    return install(root, source, out);
  } catch (const std::exception& error) {
    err << "tavrin-anpr-install: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace tavrin::daemon
