// Archives made by tests (libarchive's writer): gzip-compressed tar or zip, in memory, with
// any entry a hostile archive might hold (names with "..", absolute names, links anywhere,
// pipes, devices).
//
//   std::string tgz = make_test_archive(ArchiveFormat::tar, {
//       ArchiveItem::file("bin/tool", "#!/bin/sh\n", 0755), ArchiveItem::symlink("x", "/etc")});
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/archive_extract.hpp"

namespace tavrin::testing {

struct ArchiveItem {
  enum class Kind { file, directory, symlink, hardlink, fifo, char_device };
  Kind kind = Kind::file;
  std::string name;
  std::string data;  // a file's content, or a link's target
  mode_t mode = 0644;

  static ArchiveItem file(std::string name, std::string content, mode_t mode = 0644) {
    return {Kind::file, std::move(name), std::move(content), mode};
  }
  static ArchiveItem directory(std::string name) { return {Kind::directory, std::move(name), "", 0755}; }
  static ArchiveItem symlink(std::string name, std::string target) {
    return {Kind::symlink, std::move(name), std::move(target), 0777};
  }
  static ArchiveItem hardlink(std::string name, std::string target) {
    return {Kind::hardlink, std::move(name), std::move(target), 0644};
  }
  static ArchiveItem fifo(std::string name) { return {Kind::fifo, std::move(name), "", 0644}; }
  static ArchiveItem char_device(std::string name) {
    return {Kind::char_device, std::move(name), "", 0644};
  }
};

// The archive's bytes. Throws std::runtime_error when libarchive refuses an item (zip takes
// no pipes or devices).
[[nodiscard]] std::string make_test_archive(ArchiveFormat format,
                                            const std::vector<ArchiveItem>& items);

}  // namespace tavrin::testing
