/*
 * Derives the paths of the builds folder, its active link and the core library; the link on disk
 * is looked up again on each call.
 */
#include "runtime/runtime_builds.hpp"

#include "core/home_dir.hpp"
#include "core/image_dir.hpp"

namespace tavrin::onnxruntime {

std::filesystem::path builds_dir() { return anpr_home() / "runtime" / "builds"; }

std::filesystem::path active_build_link() { return builds_dir() / "active"; }

std::optional<std::filesystem::path> active_core_library() {
  const auto core = active_build_link() / kCoreLibraryName;
  std::error_code ec;
  // exists follows the link, so a dangling link, or a build without the core library, counts as no
  // active build.
  if (!std::filesystem::exists(core, ec)) return std::nullopt;
  return core;
}

std::optional<std::string> active_build_name() {
  if (!active_core_library()) return std::nullopt;
  std::error_code ec;
  // Reads the link's own text without resolving it: a link to onnxruntime-gpu gives that name.
  const auto target = std::filesystem::read_symlink(active_build_link(), ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

std::filesystem::path shipped_library_path() {
  const auto dir = own_image_dir();
  std::error_code ec;
  for (const auto& candidate :
       {dir / kCoreLibraryName, dir.parent_path() / "lib" / kCoreLibraryName}) {
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return dir.parent_path() / "lib" / kCoreLibraryName;
}

}  // namespace tavrin::onnxruntime
