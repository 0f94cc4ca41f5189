/*
 * Unpacks a tar or zip archive below an existing directory, with libarchive reading the entries
 * and the writes made relative to open directory descriptors. extract_archive prepares the reader
 * and passes it to an Extractor, which takes entries in archive order: filter the name, split it,
 * open its parent one step at a time without following links, then create the entry by type.
 * Symbolic links are judged when made and once more after the last entry. A refusal or failure
 * throws at once and leaves on disk what was extracted before it.
 */
#include "core/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/unique_fd.hpp"

namespace tavrin {
namespace {

using Parts = std::vector<std::string>;

// Ends the walk in resolves_inside when links point at each other: the 41st link that one check
// follows makes it fail.
constexpr int kMaxLinkExpansions = 40;

struct ArchiveDeleter {
  void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
  throw ArchiveError("refused archive entry '" + name + "': " + reason);
}

// Reads errno, so it must be called before another system call can change it.
[[noreturn]] void throw_os(const std::string& what) {
  throw OSError(what + ": " + std::strerror(errno));
}

// Empty parts in front or in the middle are kept: "/a//b" gives "", "a", "", "b". A trailing slash
// adds none, and empty text gives no parts.
Parts split(std::string_view text) {
  Parts parts;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    parts.emplace_back(text.substr(0, slash));
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return parts;
}

std::string join(const Parts& parts) {
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// An entry's place below the target: leading "/" dropped, "." and empty parts skipped.
Parts entry_parts(const std::string& name) {
  Parts kept;
  for (auto& part : split(name)) {
    // Refused even where it would stay inside, as in "a/../b", so the parts that remain only ever
    // lead down. "./a//b" gives a and b.
    if (part == "..") refuse(name, "it leads out of the target directory");
    if (!part.empty() && part != ".") kept.push_back(std::move(part));
  }
  return kept;
}

// Whether `target`, read as a link standing in the directory `parent` below the root, stays
// inside the root, following the links that already stand in the tree.
bool resolves_inside(int root_fd, Parts parent, std::string_view target) {
  if (target.starts_with('/')) return false;
  // The by-value parent doubles as the current position. It holds plain names from the root down,
  // with links already replaced by what they point to.
  Parts& resolved = parent;
  std::deque<std::string> pending;
  for (auto& part : split(target)) pending.push_back(std::move(part));
  int expansions = 0;
  std::array<char, 4096> link{};
  // From the directory a, the target "../b/c" steps up to the root, then down to b and c. If b is
  // a link to "d", b is dropped and "d" is walked in its stead, which ends at d/c. The target
  // "../../x" fails on its second step up.
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Already at the root, so one more step up would leave it.
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
    // The parts before the last one are resolved already, so only the last can be a link here.
    const ssize_t length = ::readlinkat(root_fd, join(resolved).c_str(), link.data(), link.size());
    if (length < 0) continue;  // not a link (or not there yet): a plain step down
    if (++expansions > kMaxLinkExpansions || link[0] == '/') return false;
    // A link's text is read from the directory that holds it, so the link's own name goes first.
    resolved.pop_back();
    const Parts inner = split(std::string_view(link.data(), static_cast<std::size_t>(length)));
    // Goes in front, because the link's parts must be walked before what is left of the target.
    pending.insert(pending.begin(), inner.begin(), inner.end());
  }
  return true;
}

class Extractor {
 public:
  Extractor(archive* reader, const std::filesystem::path& dest_dir, ArchiveFormat format,
            const std::function<bool(std::string_view)>& wanted)
      : reader_(reader), format_(format), wanted_(wanted) {
    // The target directory must exist, and it may itself be reached through a link; the ban on
    // links applies only below it.
    root_ = UniqueFd(::open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_.get() < 0) throw_os("Cannot open " + dest_dir.string());
  }

  void extract_all() {
    archive_entry* entry = nullptr;
    while (true) {
      const int status = archive_read_next_header(reader_, &entry);
      if (status == ARCHIVE_EOF) break;
      // Warnings let the entry through; only the statuses below ARCHIVE_WARN, failed and fatal,
      // stop the run.
      if (status < ARCHIVE_WARN) fail_reading();
      extract(entry);
    }
    // Later entries may have changed where earlier links lead: judge them on the whole tree.
    for (const auto& [parent, target, name] : links_) {
      // Say s/l points to "../d/../x" while d does not exist, which stays inside. If a later entry
      // makes d a link to ".", the same text climbs above the root and is refused here.
      if (!resolves_inside(root_.get(), parent, target)) refuse(name, "its link leads outside");
    }
  }

 private:
  // A link made during the run, kept for the second check: the directory it stands in, its text,
  // and the entry name for the error message.
  struct Link {
    Parts parent;
    std::string target;
    std::string name;
  };

  [[noreturn]] void fail_reading() {
    // libarchive may have no message to give, and building a string from null is not allowed.
    const char* reason = archive_error_string(reader_);
    throw ArchiveError(std::string("cannot read the archive: ") +
                       (reason != nullptr ? reason : "unknown error"));
  }

  void extract(archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) throw ArchiveError("cannot read the archive: an entry without name");
    const std::string name = raw_name;
    // The filter sees the name as the archive spells it, before any cleaning; an empty function
    // accepts everything. Data of a skipped entry is passed over when the next header is read.
    if (wanted_ && !wanted_(name)) return;
    Parts parts = entry_parts(name);
    // An entry such as "./" names the target directory itself, so there is nothing to create.
    if (parts.empty()) return;
    const std::string leaf = parts.back();
    parts.pop_back();
    // Creates missing parents, so an archive need not list its folders before the files in them.
    const UniqueFd parent = open_directory(parts, name);
    const mode_t mode = archive_entry_mode(entry);
    // Tested before the type, since a hard link entry can also report itself as a regular file and
    // would then be written as one.
    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
      make_hard_link(parent.get(), leaf, hardlink, name);
      return;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        make_directory(parent.get(), leaf, name);
        return;
      case AE_IFREG:
        write_file(parent.get(), leaf, mode, name);
        return;
      case AE_IFLNK:
        make_symlink(parent.get(), parts, leaf, archive_entry_symlink(entry), name);
        return;
      default:
        refuse(name, "devices, pipes and other special files are not extracted");
    }
  }

  // Opens (creating what is missing) the directory `parts` below the root, never through a
  // link.
  UniqueFd open_directory(const Parts& parts, const std::string& name) {
    // A duplicate, so root_ stays open for later entries while this descriptor moves down. Without
    // parts the result is the root itself.
    UniqueFd current(::dup(root_.get()));
    if (current.get() < 0) throw_os("Cannot open the target directory");
    for (const auto& part : parts) {
      // EEXIST is no error yet: the open below finds out whether the thing in the way is a
      // directory.
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        throw_os("Cannot create " + part);
      }
      UniqueFd next(
          ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        // A plain file standing where a directory is needed also gives ENOTDIR, and is refused
        // with the same words.
        if (errno == ELOOP || errno == ENOTDIR) refuse(name, "it would be written through a link");
        throw_os("Cannot open " + part);
      }
      current = std::move(next);
    }
    return current;
  }

  // Makes room for a new entry: an old file or link of that name goes, a directory stays.
  static void clear_place(int parent, const std::string& leaf, const std::string& name) {
    struct stat info {};
    // A failed lookup counts as a free place; if something else is wrong, the creating call that
    // follows reports it.
    if (::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(info.st_mode)) refuse(name, "a directory of that name exists");
    // The name is removed instead of the file being overwritten, so a link's target, or another
    // hard link to the same file, keeps its content.
    if (::unlinkat(parent, leaf.c_str(), 0) != 0) throw_os("Cannot replace " + name);
  }

  static void make_directory(int parent, const std::string& leaf, const std::string& name) {
    // The archive's mode for a directory is not used; the process umask shapes this one.
    if (::mkdirat(parent, leaf.c_str(), 0777) == 0) return;
    struct stat info {};
    // A directory that is already there is fine, for example when its files came first. A link to
    // a directory does not count as one and is refused below.
    if (errno == EEXIST && ::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
      return;
    }
    if (errno == EEXIST) refuse(name, "a file of that name exists");
    throw_os("Cannot create " + name);
  }

  static mode_t file_mode(mode_t archived) {
    // Drops set-id and sticky bits and write permission for group and others, and gives the owner
    // read and write: 0777 becomes 0755, 0666 becomes 0644.
    mode_t mode = (archived & 0777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) | S_IRUSR | S_IWUSR;
    // Nobody may execute what its owner may not: 0070 becomes 0650 above and 0640 here.
    if ((archived & S_IXUSR) == 0) mode &= ~static_cast<mode_t>(S_IXGRP | S_IXOTH);
    return mode;
  }

  UniqueFd create_file(int parent, const std::string& leaf, const std::string& name) {
    clear_place(parent, leaf, name);
    // O_EXCL makes the call fail if the name is taken again after clear_place. The file stays
    // private to its owner until the callers set the final mode once the content is written.
    UniqueFd file(::openat(parent, leaf.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) throw_os("Cannot create " + name);
    return file;
  }

  void write_file(int parent, const std::string& leaf, mode_t mode, const std::string& name) {
    const UniqueFd file = create_file(parent, leaf, name);
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t end = 0;
    while (true) {
      // Blocks bring their own offsets, so a sparse file can skip ranges, which read back as
      // zeros.
      const int status = archive_read_data_block(reader_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) fail_reading();
      write_all(file.get(), static_cast<const char*>(block), size, offset, name);
      // Also follows an empty block, which writes nothing but can mark where a sparse file ends.
      end = offset + static_cast<la_int64_t>(size);
    }
    // Sets the length when the file ends in a hole: an empty last block at offset 8192 makes it
    // 8192 bytes long. fchmod is used because, unlike the mode given at creation, it is not cut by
    // the umask.
    if (::ftruncate(file.get(), end) != 0 || ::fchmod(file.get(), file_mode(mode)) != 0) {
      throw_os("Cannot write " + name);
    }
  }

  static void write_all(int fd, const char* data, std::size_t size, la_int64_t offset,
                        const std::string& name) {
    while (size > 0) {
      // May write less than asked, so the loop moves on by what was written and tries the rest.
      const ssize_t written = ::pwrite(fd, data, size, offset);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw_os("Cannot write " + name);
      data += written;
      size -= static_cast<std::size_t>(written);
      offset += written;
    }
  }

  void make_symlink(int parent, const Parts& parent_parts, const std::string& leaf,
                    const char* target, const std::string& name) {
    // A missing target becomes empty text, which the tar branch refuses.
    const std::string text = target != nullptr ? target : "";
    if (format_ == ArchiveFormat::zip) {
      // Zip links are taken as plain files holding the link's text.
      const UniqueFd file = create_file(parent, leaf, name);
      // Here the text is mere file content that no path lookup follows, so resolves_inside is not
      // asked.
      write_all(file.get(), text.data(), text.size(), 0, name);
      if (::fchmod(file.get(), 0644) != 0) throw_os("Cannot write " + name);
      return;
    }
    // Comes before clear_place, so a refused link does not cost an older file of that name.
    if (text.empty() || !resolves_inside(root_.get(), parent_parts, text)) {
      refuse(name, "its link leads outside");
    }
    clear_place(parent, leaf, name);
    if (::symlinkat(text.c_str(), parent, leaf.c_str()) != 0) throw_os("Cannot create " + name);
    // Remembered for the second check in extract_all, when the whole tree stands.
    links_.push_back({parent_parts, text, name});
  }

  void make_hard_link(int parent, const std::string& leaf, const std::string& target,
                      const std::string& name) {
    const Parts steps = split(target);
    // The target is a name counted from the archive's root, not from the link's folder. A leading
    // "/" has to be caught here, because entry_parts would silently drop it.
    if (target.starts_with('/') || std::find(steps.begin(), steps.end(), "..") != steps.end()) {
      refuse(name, "its link leads outside");
    }
    Parts target_parts = entry_parts(target);
    if (target_parts.empty()) refuse(name, "its link names no file");
    const std::string target_leaf = target_parts.back();
    target_parts.pop_back();
    // Walks to the target under the same rule as for entries, so no part of its path may be a
    // link.
    const UniqueFd target_parent = open_directory(target_parts, name);
    struct stat info {};
    // The target must already be there as a regular file, so entry order matters. A symbolic link
    // in that place is refused, not followed.
    if (::fstatat(target_parent.get(), target_leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      refuse(name, "its link names no file extracted before it");
    }
    // linkat fails on a name that exists, so the place is cleared first, and only after the target
    // has been checked.
    clear_place(parent, leaf, name);
    if (::linkat(target_parent.get(), target_leaf.c_str(), parent, leaf.c_str(), 0) != 0) {
      throw_os("Cannot create " + name);
    }
  }

  // Borrowed from extract_archive, which frees it after the Extractor is gone.
  archive* reader_;
  ArchiveFormat format_;
  // A reference, not a copy: the caller's function must live as long as the Extractor does.
  const std::function<bool(std::string_view)>& wanted_;
  // The starting point of each path walk; nothing below the target is opened by an absolute path.
  UniqueFd root_;
  std::vector<Link> links_;
};

}  // namespace

// Goes by the ending of the name alone, in lower case: "x.tgz" is a tar, while "x.tar" and "x.ZIP"
// give nothing.
std::optional<ArchiveFormat> archive_format_of(std::string_view file_name) {
  if (file_name.ends_with(".tar.gz") || file_name.ends_with(".tgz")) return ArchiveFormat::tar;
  if (file_name.ends_with(".zip")) return ArchiveFormat::zip;
  return std::nullopt;
}

void extract_archive(const std::filesystem::path& archive_path,
                     const std::filesystem::path& dest_dir, ArchiveFormat format,
                     const std::function<bool(std::string_view)>& wanted) {
  const std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) throw ArchiveError("cannot read the archive: out of memory");
  if (format == ArchiveFormat::tar) {
    // A tar is compressed as a whole, so the decompression filters must be on; zip compresses each
    // member within its own format.
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
  } else {
    archive_read_support_format_zip(reader.get());
  }
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
    const char* reason = archive_error_string(reader.get());
    throw ArchiveError(std::string("cannot read the archive: ") +
                       (reason != nullptr ? reason : archive_path.string()));
  }
  // The Extractor lives for this one statement, so the reader and the filter it refers to outlast
  // it.
  Extractor(reader.get(), dest_dir, format, wanted).extract_all();
}

}  // namespace tavrin
