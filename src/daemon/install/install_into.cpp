/*
 * Installs a release archive that the user already has on disk. The order matters: the digest is
 * checked before anything is unpacked, the archive is unpacked into a scratch folder, and only
 * then is the version made current. The public function wraps this and turns an exception into a
 * message and exit status 1.
 */
#include "daemon/install/install_into.hpp"

#include <algorithm>

#include "core/package_version.hpp"
#include "core/sha256.hpp"
#include "daemon/install/release_source.hpp"
#include "daemon/install/release_unpack.hpp"

namespace tavrin::daemon {
namespace {

// Checks the archive against the SHA256SUMS beside it, when that lists the archive.
void check_listed_digest(const std::filesystem::path& archive, std::ostream& out) {
  // Empty for an archive given as a bare file name; the sums file is then looked up in the working
  // directory.
  const std::filesystem::path folder = archive.parent_path();
  if (!std::filesystem::exists(folder / "SHA256SUMS")) {
    out << "No SHA256SUMS beside " << archive.filename().string() << ": digest not checked\n";
    return;
  }
  const std::string name = archive.filename().string();
  // list_releases keeps only names of the form tavrin-anpr-<version>-Linux.tar.gz, so a renamed
  // archive counts as not listed even when the sums file names it.
  const std::vector<Release> listed = list_releases(folder.string());
  const auto entry = std::find_if(listed.begin(), listed.end(),
                                  [&](const Release& r) { return r.file_name == name; });
  if (entry == listed.end()) {
    out << "SHA256SUMS does not list " << name << ": digest not checked\n";
    return;
  }
  // Unlike an absent listing, which is only reported, a mismatch stops the installation.
  if (!digests_equal(sha256_file_hex(archive), entry->sha256)) {
    throw ReleaseError(name + ": SHA-256 does not match SHA256SUMS");
  }
  out << "SHA-256 matches SHA256SUMS\n";
}

// The folder under the version that holds the Python package tavrin_anpr, if it has one.
std::optional<std::filesystem::path> python_dir(const std::filesystem::path& version_dir) {
  std::error_code error;
  // With the error code, a version without a lib folder gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(version_dir / "lib", error)) {
    const auto packages = entry.path() / "dist-packages";
    if (entry.path().filename().string().starts_with("python") &&
        std::filesystem::exists(packages / "tavrin_anpr")) {
      // relative() resolves the link "current" on both sides and leaves, for example,
      // lib/python3/dist-packages. The caller joins that to the link again, so the printed path
      // names no fixed version.
      return std::filesystem::relative(packages, version_dir);
    }
  }
  return std::nullopt;
}

int install(const std::filesystem::path& given_root, const std::filesystem::path& archive,
            std::ostream& out) {
  if (!std::filesystem::is_regular_file(archive)) {
    throw ReleaseError("no archive file " + archive.string());
  }
  check_listed_digest(archive, out);
  // The export lines printed below contain this path; a relative one would hold in a single
  // working directory only.
  const std::filesystem::path root = std::filesystem::absolute(given_root).lexically_normal();
  const std::filesystem::path versions = root / "versions";
  std::filesystem::create_directories(versions);
  // Must be read before make_current, after which "current" names the new release. "unknown" is
  // treated below as having no previous version.
  const std::string previous = read_version_file(root / "current");

  // Lies under versions, so that the unpacked release can be renamed into place; a rename cannot
  // cross file systems.
  const ScratchDir scratch(versions);
  const UnpackedRelease release = unpack_release(archive, scratch.path());
  // Tests equality, not order: with 4.1.0 current, an archive of 4.0.0 is installed and made
  // current.
  if (previous == release.version) {
    out << release.version << " is already the current version in " << root.string() << "\n";
  } else {
    make_current(root, release, scratch.path());
    out << "Installed " << release.version << " into " << (versions / release.version).string();
    if (previous != "unknown") out << " (previous: " << previous << ")";
    out << "\n";
  }

  const std::filesystem::path bin = root / "current" / "bin";
  out << "Programs: " << bin.string() << " (tv-anpr, tavrin-anpr-server, tavrin-anpr-install)\n"
      << "Put them on PATH:  export PATH=\"" << bin.string() << ":$PATH\"\n";
  if (const auto packages = python_dir(root / "current")) {
    out << "Python package:    export PYTHONPATH=\"" << (root / "current" / *packages).string()
        << "\"\n";
  }
  return 0;
}

}  // namespace

int install_into(const std::filesystem::path& root, const std::filesystem::path& archive,
                 std::ostream& out, std::ostream& err) {
  try {
    return install(root, archive, out);
  } catch (const std::exception& error) {
    err << "tavrin-anpr-install: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace tavrin::daemon
