/*
 * Builds a gzip-compressed tar or a zip in memory with libarchive. Each item becomes an entry
 * header, followed by content for regular files, while a write callback appends the produced bytes
 * to one string. Failed statuses turn into exceptions, and smart pointers free the writer and the
 * entries on every way out.
 */
#include "support/test_archives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace tavrin::testing {
namespace {

struct WriterDeleter {
  void operator()(archive* writer) const noexcept { archive_write_free(writer); }
};
struct EntryDeleter {
  void operator()(archive_entry* entry) const noexcept { archive_entry_free(entry); }
};

// `user` is the string given to archive_write_open. Returning the full size tells libarchive that
// nothing is left to write.
la_ssize_t append_bytes(archive*, void* user, const void* data, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Statuses are zero or negative on trouble, and warnings pass: ARCHIVE_WARN itself is accepted,
// ARCHIVE_FAILED and ARCHIVE_FATAL lie below it and throw.
void check(archive* writer, int status) {
  if (status < ARCHIVE_WARN) {
    const char* reason = archive_error_string(writer);
    throw std::runtime_error(std::string("test archive: ") + (reason != nullptr ? reason : "?"));
  }
}

mode_t type_bits(ArchiveItem::Kind kind) {
  switch (kind) {
    case ArchiveItem::Kind::directory:
      return AE_IFDIR;
    case ArchiveItem::Kind::symlink:
      return AE_IFLNK;
    case ArchiveItem::Kind::fifo:
      return AE_IFIFO;
    case ArchiveItem::Kind::char_device:
      return AE_IFCHR;
    default:
      return AE_IFREG;
  }
}

}  // namespace

std::string make_test_archive(ArchiveFormat format, const std::vector<ArchiveItem>& items) {
  // Declared before the writer so that it outlives it: freeing a writer that is still open may
  // flush into this string.
  std::string bytes;
  const std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
  archive* a = writer.get();
  if (format == ArchiveFormat::tar) {
    check(a, archive_write_set_format_pax_restricted(a));
    check(a, archive_write_add_filter_gzip(a));
  } else {
    check(a, archive_write_set_format_zip(a));
  }
  // Keeps libarchive from padding the last block.
  check(a, archive_write_set_bytes_in_last_block(a, 1));
  check(a, archive_write_open(a, &bytes, nullptr, &append_bytes, nullptr));
  for (const auto& item : items) {
    const std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_mode(entry.get(), type_bits(item.kind) | item.mode);
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    if (item.kind == ArchiveItem::Kind::symlink) {
      archive_entry_set_symlink(entry.get(), item.data.c_str());
    }
    if (item.kind == ArchiveItem::Kind::hardlink) {
      archive_entry_set_hardlink(entry.get(), item.data.c_str());
    }
    if (item.kind == ArchiveItem::Kind::char_device) {
      archive_entry_set_rdev(entry.get(), makedev(1, 3));
    }
    // For links `data` holds the target, not content, so their size must be 0.
    const bool has_data = item.kind == ArchiveItem::Kind::file;
    archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(item.data.size()) : 0);
    check(a, archive_write_header(a, entry.get()));
    if (has_data && !item.data.empty()) {
      if (archive_write_data(a, item.data.data(), item.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
  }
  // Closing writes the archive's end and flushes the filter, so the bytes are complete only after
  // it.
  check(a, archive_write_close(a));
  return bytes;
}

}  // namespace tavrin::testing
