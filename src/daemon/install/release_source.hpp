// Where upgrades come from: a folder or an https:// address holding release archives
// ("tavrin-anpr-<version>-Linux.tar.gz", as CPack makes them) and a "SHA256SUMS" file listing
// each archive's digest in sha256sum's format ("<hex>  <file name>").
//
//   std::optional<Release> latest = newest_release(list_releases(source));
//   fetch_release(source, *latest, scratch / latest->file_name);  // digest checked
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace tavrin::daemon {

struct Release {
  std::string version;
  std::string file_name;
  std::string sha256;  // lower-case hex
};

// A source that cannot be read, a release that cannot be fetched or does not match its digest.
class ReleaseError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Orders dotted versions by their numeric parts ("4.10.0" after "4.9.1"); a part that is not
// a number is compared as text. Negative, zero or positive.
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);

// The releases that the source's SHA256SUMS lists (other lines and names are passed over).
// Throws ReleaseError when it cannot be read.
[[nodiscard]] std::vector<Release> list_releases(const std::string& source);

// The release with the highest version.
[[nodiscard]] std::optional<Release> newest_release(const std::vector<Release>& releases);

// Puts the release's archive at `target` (copied from a folder, downloaded over https) and
// checks its SHA-256; throws ReleaseError (nothing left at `target`) when either fails.
void fetch_release(const std::string& source, const Release& release,
                   const std::filesystem::path& target);

}  // namespace tavrin::daemon
