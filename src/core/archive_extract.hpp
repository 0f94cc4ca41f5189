// Unpacking of downloaded archives (gzip-compressed tar and zip) with every entry confined to
// the target directory: nothing is ever written through a link or outside the target,
// whatever the archive holds. For release archives of outside programs and for upgrades.
//
//   if (auto format = tavrin::archive_format_of(name)) tavrin::extract_archive(file, dir, *format);
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/errors.hpp"

namespace tavrin {

enum class ArchiveFormat {
  tar,  // compression recognised from the content
  zip,
};

// ".tar.gz" and ".tgz" name tar archives, ".zip" zip archives; anything else nullopt.
[[nodiscard]] std::optional<ArchiveFormat> archive_format_of(std::string_view file_name);

// An archive that cannot be read, or an entry refused (the message names it and why).
class ArchiveError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Extracts every entry of `archive` into the existing directory `dest_dir`:
// - a leading "/" of an entry name is dropped ("/abs" lands as "abs"), "." parts are
//   skipped, and an entry with a ".." part is refused;
// - nothing is created through a link: an entry whose parent is a link is refused;
// - a tar link (symbolic or hard) whose target is absolute or resolves outside `dest_dir`,
//   also through other links of the archive, is refused; zip links become plain files
//   holding the link's text;
// - devices, pipes and other special entries are refused;
// - owners are not applied; files lose their set-user, set-group and sticky bits and their
//   group and other write permission, keep owner read and write, and lose group and other
//   execute when the owner has none; directories get default permissions.
// A refused entry ends the extraction with ArchiveError; what was extracted before it stays
// (callers extract into a scratch directory). Throws OSError when the target cannot be
// written. Thread-safe for distinct targets.
// `wanted`, when given, picks the entries to extract by their name as stored; the others are
// skipped unread and unchecked.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest_dir,
                     ArchiveFormat format,
                     const std::function<bool(std::string_view entry_name)>& wanted = {});

}  // namespace tavrin
