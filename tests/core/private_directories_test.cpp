/*
 * Checks how missing folders on a path get made: each new one must be 0700 even under an open
 * umask, a folder that was already there keeps its mode, and a path that runs into a regular file
 * fails, through the error code or as an exception.
 */
#include "core/private_directories.hpp"

#include <gtest/gtest.h>

#include "support/scoped_umask.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using testing::mode_of;
using testing::ScopedUmask;

TEST(PrivateDirectories, MissingFoldersAreOwnerOnlyWhateverTheUmask) {
  const testing::TempDir temp("private-dirs");
  const fs::path existing = temp.path() / "existing";
  fs::create_directory(existing);
  fs::permissions(existing, static_cast<fs::perms>(0755));
  {
    // A umask of 0 takes no bits away, so any mode wider than 0700 asked for by the code would
    // show in the checks below.
    const ScopedUmask open(0);
    EXPECT_TRUE(create_private_directories(existing / "home" / "server/"));
    EXPECT_FALSE(create_private_directories(existing / "home"));  // already there
  }
  EXPECT_EQ(mode_of(existing), 0755u);  // an existing folder keeps its mode
  EXPECT_EQ(mode_of(existing / "home"), 0700u);
  EXPECT_EQ(mode_of(existing / "home" / "server"), 0700u);

  testing::write_file(temp.path() / "file", "");
  std::error_code error;
  EXPECT_FALSE(create_private_directories(temp.path() / "file" / "below", error));
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_THROW(create_private_directories(temp.path() / "file"), fs::filesystem_error);
}

}  // namespace
}  // namespace tavrin
