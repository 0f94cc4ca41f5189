// Placing a release archive into an installation: the archive is extracted confined to a
// scratch folder inside <root>/versions (same file system, so the renames are atomic), its
// tree is renamed to versions/<version>, and <root>/current is swapped to it in one rename.
// Used by the upgrade and by the first installation.
//
//   const ScratchDir scratch(root / "versions");
//   UnpackedRelease release = unpack_release(archive, scratch.path());
//   make_current(root, release, scratch.path());
#pragma once

#include <filesystem>
#include <string>

namespace tavrin::daemon {

// A fresh folder ".incoming-XXXXXX" in `parent`, removed with whatever is left in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct UnpackedRelease {
  std::filesystem::path tree;  // the version folder: bin/, lib/, share/ ...
  std::string version;         // what its share/tavrin-anpr/VERSION names
};

// Extracts `archive` into `scratch`/tree. The version folder is the tree itself or its one
// top folder (tavrin-anpr-<version>-Linux/). Throws ReleaseError when the archive is refused,
// holds no bin/tavrin-anpr-server, or names no version usable as a folder name.
[[nodiscard]] UnpackedRelease unpack_release(const std::filesystem::path& archive,
                                             const std::filesystem::path& scratch);

// Renames the unpacked tree to <root>/versions/<version> (a folder already there, an
// unfinished earlier copy, is moved into `scratch` first) and points <root>/current at it.
void make_current(const std::filesystem::path& root, const UnpackedRelease& release,
                  const std::filesystem::path& scratch);

// Points <root>/current at `target` (a path relative to the root, "versions/4.0.0") by
// renaming a fresh link over it, so that "current" is never missing in between.
void point_current(const std::filesystem::path& root, const std::filesystem::path& target);

}  // namespace tavrin::daemon
