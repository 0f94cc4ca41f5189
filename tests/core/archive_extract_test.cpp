// Confined extraction: what lands where, with which permissions, and which entries end it.
// (Hostile archives met through a llama-server installation: mmc/llama_install_test.cpp.)
#include "core/archive_extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "support/test_archives.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;

// Each test gets its own temporary directory, which holds both the archive and the target, so an
// entry that climbed one level out of "out" would land beside it, where a test can look for it.
class ArchiveExtract : public ::testing::Test {
 protected:
  // Writes the archive and extracts it into a fresh "out" directory.
  void extract(ArchiveFormat format, const std::vector<ArchiveItem>& items) {
    const fs::path archive = temp_.path() / (format == ArchiveFormat::tar ? "a.tar.gz" : "a.zip");
    testing::write_file(archive, testing::make_test_archive(format, items));
    // An existing directory is no error here, so a second call would extract over the first
    // result; a test that calls this in a loop has to remove out_ in between.
    fs::create_directory(out_);
    extract_archive(archive, out_, format);
  }

  // Uses lstat, so a symlink would be reported itself and not its target. The mask 07777 keeps the
  // setuid, setgid and sticky bits, so a setuid bit that survived extraction shows up in the
  // comparison.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  testing::TempDir temp_{"archive-extract"};
  // Must stay below temp_, whose path it uses: members are initialised in the order of
  // declaration.
  fs::path out_ = temp_.path() / "out";
};

// The format is taken from the end of the name alone. A tar with another compression, such as
// .tar.xz, gives no format at all instead of counting as tar.
TEST_F(ArchiveExtract, NamesFormats) {
  EXPECT_EQ(archive_format_of("llama-b1-bin-ubuntu-x64.tar.gz"), ArchiveFormat::tar);
  EXPECT_EQ(archive_format_of("x.tgz"), ArchiveFormat::tar);
  EXPECT_EQ(archive_format_of("llama-b1-bin-win-cpu-x64.zip"), ArchiveFormat::zip);
  EXPECT_EQ(archive_format_of("x.tar.xz"), std::nullopt);
}

TEST_F(ArchiveExtract, TarKeepsTreeAndLinksInsideAndCleansModes) {
  // The order of the entries matters: libggml.so is listed before the libggml.so.0 it points to,
  // so a link whose target does not exist yet has to be accepted, while the hard link comes after
  // the file it names.
  extract(ArchiveFormat::tar,
          {ArchiveItem::directory("build/bin"),
           ArchiveItem::file("build/bin/llama-server", "#!/bin/sh\n", 04777),
           ArchiveItem::file("build/bin/data", "d", 0600),
           ArchiveItem::file("build/bin/plain", "p", 0666),
           ArchiveItem::file("/abs/file", "abs", 0644),
           ArchiveItem::file("./dot/file", "dot", 0644),
           ArchiveItem::symlink("build/bin/libggml.so", "libggml.so.0"),
           ArchiveItem::file("build/bin/libggml.so.0", "lib", 0755),
           ArchiveItem::symlink("build/lib", "bin"),
           ArchiveItem::hardlink("build/bin/again", "build/bin/data")});
  EXPECT_EQ(testing::read_file(out_ / "build/bin/llama-server"), "#!/bin/sh\n");
  // setuid and group/other write go; owner read and write stay.
  EXPECT_EQ(mode_of(out_ / "build/bin/llama-server"), 0755);
  // 0600 has no bits to lose, and it must not be widened to 0644 either.
  EXPECT_EQ(mode_of(out_ / "build/bin/data"), 0600);
  // 0666 without the write bits 0022 is 0644.
  EXPECT_EQ(mode_of(out_ / "build/bin/plain"), 0644);
  // An absolute name loses its leading slash and lands under the target.
  EXPECT_EQ(testing::read_file(out_ / "abs/file"), "abs");
  EXPECT_EQ(testing::read_file(out_ / "dot/file"), "dot");
  EXPECT_EQ(fs::read_symlink(out_ / "build/bin/libggml.so"), "libggml.so.0");
  EXPECT_EQ(testing::read_file(out_ / "build/bin/libggml.so"), "lib");
  EXPECT_TRUE(fs::is_symlink(out_ / "build/lib"));
  EXPECT_EQ(testing::read_file(out_ / "build/bin/again"), "d");
  // Two names share one inode, "data" and "again"; had the hard link been extracted as a copy, the
  // count would be 1.
  EXPECT_EQ(fs::hard_link_count(out_ / "build/bin/data"), 2u);
}

// In a zip the link entry becomes a regular file holding the link's target as text, so an absolute
// target such as /etc leads nowhere and does not end the extraction.
TEST_F(ArchiveExtract, ZipTakesLinksAsPlainFiles) {
  extract(ArchiveFormat::zip, {ArchiveItem::file("bin/llama-server.exe", "MZ", 0755),
                               ArchiveItem::symlink("bin/etc", "/etc"),
                               ArchiveItem::file("/abs.txt", "abs")});
  EXPECT_EQ(testing::read_file(out_ / "bin/llama-server.exe"), "MZ");
  EXPECT_FALSE(fs::is_symlink(out_ / "bin/etc"));
  EXPECT_EQ(testing::read_file(out_ / "bin/etc"), "/etc");
  EXPECT_EQ(testing::read_file(out_ / "abs.txt"), "abs");
}

TEST_F(ArchiveExtract, RefusesLinkChainsLeavingTheTarget) {
  // Each link alone stays inside; followed through the first, the second climbs out.
  const std::vector<std::vector<ArchiveItem>> chains = {
      {ArchiveItem::symlink("a/b/s", "../../t"), ArchiveItem::symlink("a/b/l", "s/../../..")},
      // The same with the links in the other order: judged on the finished tree.
      {ArchiveItem::symlink("a/b/l", "s/../.."), ArchiveItem::symlink("a/b/s", "..")},
  };
  // In the first chain, s/../../.. read as plain text from a/b ends at the target itself. On disk
  // s leads to t directly under the target, and three steps up from there end outside. In the
  // second, s leads to a, so s/../.. ends one level above the target, although at the time l is
  // written s does not exist yet.
  for (const auto& chain : chains) {
    // The refused chain before may have left links behind. remove_all deletes links without
    // following them, so nothing they point to is touched.
    fs::remove_all(out_);
    EXPECT_THROW(extract(ArchiveFormat::tar, chain), ArchiveError) << chain[0].data;
  }
}

TEST_F(ArchiveExtract, RefusesAnUnreadableArchive) {
  // The name has the right ending, so only the content can cause the refusal. The extract helper
  // cannot be used, as it writes a well-formed archive.
  const fs::path archive = temp_.path() / "broken.tar.gz";
  testing::write_file(archive, "not an archive at all");
  fs::create_directory(out_);
  EXPECT_THROW(extract_archive(archive, out_, ArchiveFormat::tar), ArchiveError);
  // A file that does not exist is reported with the same error type as a damaged one.
  EXPECT_THROW(extract_archive(temp_.path() / "missing.zip", out_, ArchiveFormat::zip),
               ArchiveError);
}

TEST_F(ArchiveExtract, ExtractsOnlyTheWantedEntries) {
  const fs::path archive = temp_.path() / "a.tar.gz";
  testing::write_file(archive, testing::make_test_archive(
                                   ArchiveFormat::tar,
                                   {ArchiveItem::file("package/lib/libx.so", "x", 0644),
                                    ArchiveItem::file("package/README", "r", 0644),
                                    ArchiveItem::file("../outside", "o", 0644)}));
  fs::create_directory(out_);
  // Entries left out are neither written nor judged: the ".." entry ends nothing here.
  extract_archive(archive, out_, ArchiveFormat::tar,
                  [](std::string_view name) { return name.starts_with("package/lib/"); });
  // The filter sees the full entry name, and the kept entry keeps its full path; the prefix is not
  // cut off.
  EXPECT_EQ(testing::read_file(out_ / "package/lib/libx.so"), "x");
  EXPECT_FALSE(fs::exists(out_ / "package/README"));
  // "../outside" taken from out_ would be this path.
  EXPECT_FALSE(fs::exists(temp_.path() / "outside"));
}

}  // namespace
}  // namespace tavrin
