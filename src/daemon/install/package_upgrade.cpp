/*
 * Brings an installation to the newest release that its source lists, or leaves it alone when the
 * current version is as new or newer. The archive is fetched into a scratch folder, unpacked there
 * and compared with the listing before make_current runs, so a failure in those steps leaves
 * "current" untouched.
 */
#include "daemon/install/package_upgrade.hpp"

#include "daemon/install/installation.hpp"
#include "daemon/install/release_source.hpp"
#include "daemon/install/release_unpack.hpp"

namespace tavrin::daemon {
namespace {

int install(const std::filesystem::path& root, const std::string& source, std::ostream& out) {
  const std::string installed = read_version_file(root / "current");
  const std::optional<Release> newest = newest_release(list_releases(source));
  if (!newest) throw ReleaseError("no release archive listed in " + source);
  // An "unknown" current version cannot be compared, so the newest release is then installed in
  // any case.
  if (installed != "unknown" && compare_versions(newest->version, installed) <= 0) {
    out << "Already at latest version (" << installed << ")\n";
    return 0;
  }
  const std::filesystem::path versions = root / "versions";
  const ScratchDir scratch(versions);
  const std::filesystem::path archive = scratch.path() / newest->file_name;
  fetch_release(source, *newest, archive);
  const UnpackedRelease release = unpack_release(archive, scratch.path());
  // The digest covers the bytes, not the label. An archive listed as 4.2.0 but holding 4.1.0 would
  // otherwise be installed again on each upgrade.
  if (release.version != newest->version) {
    throw ReleaseError(newest->file_name + " holds version " + release.version + ", not " +
                       newest->version);
  }
  make_current(root, release, scratch.path());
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
