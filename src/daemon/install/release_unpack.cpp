/*
 * Turns a release archive into an installed version in two stages. unpack_release extracts and
 * checks it inside the scratch folder, so a refused archive leaves the installed versions
 * untouched; make_current then renames the tree into place and calls point_current. The returned
 * tree path lies inside the scratch folder, so the ScratchDir must outlive make_current.
 */
#include "daemon/install/release_unpack.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include "core/archive_extract.hpp"
#include "core/package_version.hpp"
#include "daemon/install/release_source.hpp"

namespace tavrin::daemon {
namespace {

// The versions a release archive's name may carry: a folder name, never "." or "..".
const std::regex kVersionText(R"([0-9][0-9A-Za-z.+-]*)");

// With no bin/ at the top, a single folder is taken as the version folder. A loose file or a
// second entry returns `tree` itself, and the caller's check for the server program then refuses
// it.
std::filesystem::path version_tree(const std::filesystem::path& tree) {
  if (std::filesystem::exists(tree / "bin")) return tree;
  std::filesystem::path only;
  for (const auto& entry : std::filesystem::directory_iterator(tree)) {
    if (!only.empty() || !entry.is_directory()) return tree;
    only = entry.path();
  }
  return only.empty() ? tree : only;
}

}  // namespace

ScratchDir::ScratchDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / ".incoming-XXXXXX").string();
  // mkdtemp writes the real name over the X's in `pattern`, so path_ is taken from it only
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw OSError("cannot make a folder in " + parent.string());
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

UnpackedRelease unpack_release(const std::filesystem::path& archive,
                               const std::filesystem::path& scratch) {
  const std::filesystem::path tree = scratch / "tree";
  std::filesystem::create_directory(tree);
  extract_archive(archive, tree, ArchiveFormat::tar);
  UnpackedRelease release{.tree = version_tree(tree), .version = {}};
  const std::string name = archive.filename().string();
  if (!std::filesystem::is_regular_file(release.tree / "bin" / "tavrin-anpr-server")) {
    throw ReleaseError(name + " holds no bin/tavrin-anpr-server");
  }
  release.version = read_version_file(release.tree);
  // The text becomes a folder name, so the whole of it must match: "unknown" fails for want of a
  // leading digit, "4.0/x" because of the slash.
  if (!std::regex_match(release.version, kVersionText)) {
    throw ReleaseError(name + " names no usable version in share/tavrin-anpr/VERSION");
  }
  return release;
}

void make_current(const std::filesystem::path& root, const UnpackedRelease& release,
                  const std::filesystem::path& scratch) {
  const std::filesystem::path target = root / "versions" / release.version;
  // symlink_status does not follow links, so a dangling link at the target is moved aside too.
  if (std::filesystem::exists(std::filesystem::symlink_status(target))) {
    std::filesystem::rename(target, scratch / "replaced");
  }
  std::filesystem::rename(release.tree, target);
  // Switched last, so "current" never names a version folder that is not yet in place.
  point_current(root, std::filesystem::path("versions") / release.version);
}

void point_current(const std::filesystem::path& root, const std::filesystem::path& target) {
  const std::filesystem::path link = root / (".current-" + std::to_string(::getpid()));
  std::error_code ignored;
  std::filesystem::remove(link, ignored);  // left by an interrupted run of this PID
  std::filesystem::create_symlink(target, link);
  std::filesystem::rename(link, root / "current");
}

}  // namespace tavrin::daemon
