/*
 * Checks ensure_api_token, which hands back the stored token or puts a new one in its place, and
 * local_api_token, which only reads. A typical test puts the token file into some state (absent,
 * short, linked, readable by others), calls one of the two and compares the returned text with the
 * file's bytes, mode or inode. An unchanged inode shows that the file was kept rather than swapped
 * for a new one. The refusal test does its work in a forked child, because the superuser could
 * change the foreign file and would never see the error.
 */
#include "config/api_token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "core/errors.hpp"
#include "support/scoped_env.hpp"
#include "temp_home.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class ApiTokenTest : public testing::TempHomeTest {
 protected:
  [[nodiscard]] fs::path token_file() const { return config_dir() / "api_token"; }

  static unsigned mode_of(const fs::path& path) {
    // Zeroed first, because EXPECT_EQ does not stop the function: after a failed stat the result
    // is 0, not stack contents.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so a stray special bit also fails a comparison with 0600.
    return info.st_mode & 07777;
  }
  static ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
  }

  // Nothing but the token file in the configuration directory: no temporary file is left.
  void expect_only_token_file() const {
    // Directory order is unspecified, but with a single expected name the list needs no sorting.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config_dir())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"api_token"});
  }
};

bool is_new_token(const std::string& token) {
  // regex_match has to cover the whole string, so a token returned with the file's final newline,
  // or with 42 or 44 characters, fails.
  return std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"));
}

TEST_F(ApiTokenTest, FirstCallCreatesDirectoriesAndAnOwnerOnlyFile) {
  const mode_t old_umask = ::umask(0);  // even with no umask the file must be 600
  const std::string token = ensure_api_token();
  ::umask(old_umask);

  EXPECT_TRUE(is_new_token(token)) << token;
  EXPECT_EQ(read(token_file()), token + "\n");
  EXPECT_EQ(mode_of(token_file()), 0600u);
  // Nobody else may swap the token or the settings: the folders are the owner's alone.
  EXPECT_EQ(mode_of(home_), 0700u);
  EXPECT_EQ(mode_of(config_dir()), 0700u);
  expect_only_token_file();
}

TEST_F(ApiTokenTest, StoredTokenIsReusedWithoutRewriting) {
  const std::string first = ensure_api_token();
  const ino_t inode = inode_of(token_file());
  EXPECT_EQ(ensure_api_token(), first);
  EXPECT_EQ(inode_of(token_file()), inode);

  // Surrounding blank lines and spaces are not part of the token; the file stays as it is.
  const std::string own(32, 'k');
  write(token_file(), "\n\n  " + own + "  \n\n");
  EXPECT_EQ(ensure_api_token(), own);
  EXPECT_EQ(read(token_file()), "\n\n  " + own + "  \n\n");
}

TEST_F(ApiTokenTest, ShortStoredTokenIsReplaced) {
  // 31 characters are one fewer than the 32 that the test above gets back unchanged, so the two
  // tests together fix the shortest accepted length.
  write(token_file(), std::string(31, 'k') + "\n");
  const std::string token = ensure_api_token();
  EXPECT_TRUE(is_new_token(token));
  EXPECT_EQ(read(token_file()), token + "\n");
}

TEST_F(ApiTokenTest, TokensAreFreshRandom) {
  // Rotation is forced in both calls; without it the second would return the stored first token.
  const std::string first = ensure_api_token(true);
  const std::string second = ensure_api_token(true);
  EXPECT_TRUE(is_new_token(first));
  EXPECT_TRUE(is_new_token(second));
  EXPECT_NE(first, second);
}

TEST_F(ApiTokenTest, RotateReplacesAValidTokenAtomically) {
  const std::string old_token = ensure_api_token();
  // A second name for the old file: a write in place would show through it.
  const fs::path other_name = root_ / "old_token_link";
  // Both names now share one inode. Renaming a new file over token_file() leaves the old bytes
  // reachable here. The link lies outside config_dir(), so it does not disturb
  // expect_only_token_file().
  fs::create_hard_link(token_file(), other_name);

  const std::string new_token = ensure_api_token(/*rotate=*/true);
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(read(token_file()), new_token + "\n");
  EXPECT_EQ(read(other_name), old_token + "\n");
  EXPECT_EQ(mode_of(token_file()), 0600u);
  expect_only_token_file();
}

TEST_F(ApiTokenTest, ReadableTokenFileBecomesOwnerOnlyWhenReplaced) {
  // Five characters are too short to be kept, so a new file is created, and it must not inherit
  // the 0644 of the old one.
  write(token_file(), "short\n");
  fs::permissions(token_file(), static_cast<fs::perms>(0644));
  (void)ensure_api_token();
  EXPECT_EQ(mode_of(token_file()), 0600u);
}

TEST_F(ApiTokenTest, StoredTokenOthersCanReadIsMadeOwnerOnlyAndKept) {
  const std::string own(40, 'k');
  // Only the group and other bits go: 0644 becomes 0600, while 0440 becomes 0400 and gains no
  // owner write bit. The equal inode shows that the mode is changed on the existing file.
  for (const auto& [before, after] : {std::pair{0644u, 0600u}, {0440u, 0400u}, {0600u, 0600u}}) {
    write(token_file(), own + "\n");
    fs::permissions(token_file(), static_cast<fs::perms>(before));
    const ino_t inode = inode_of(token_file());
    EXPECT_EQ(ensure_api_token(), own);
    EXPECT_EQ(mode_of(token_file()), after) << before;
    EXPECT_EQ(inode_of(token_file()), inode);
  }
}

TEST_F(ApiTokenTest, StoredTokenOthersCanReadThatCannotBeMadeOwnerOnlyIsRefused) {
  // The token file is a link to a file of another user that everybody may read; the check
  // runs in a child process that is not the superuser, so it may not change that file.
  const fs::path foreign = "/etc/os-release";
  ASSERT_TRUE(fs::exists(foreign));
  // The test means something only while group or others can read the foreign file; 044 selects
  // those two bits.
  ASSERT_NE(mode_of(foreign) & 044, 0u);
  fs::create_directories(config_dir());
  // The child may run as another user and needs search permission on each of these folders to
  // reach the link.
  for (const fs::path& folder : {root_, home_, config_dir()}) {
    fs::permissions(folder, static_cast<fs::perms>(0755));
  }
  fs::create_symlink(foreign, token_file());
  const std::string expected = "The API token file '" + token_file().string() +
                               "' can be read by other users and its permissions cannot be "
                               "changed (Operation not permitted); make it readable by its owner "
                               "only (chmod 600)";
  // The child leaves through _exit on every path, so it neither returns into the test runner nor
  // flushes output buffers copied from the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The group must change first: once setuid has given up the superuser, setgid to another group
    // is no longer permitted.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    if (::geteuid() == 0) ::_exit(3);  // never run the check with the power to change the file
    // Only the exact message gives 0. An exception of another type is swallowed and ends in code
    // 2, as does a normal return.
    try {
      (void)ensure_api_token();
    } catch (const OSError& error) {
      ::_exit(error.what() == expected ? 0 : 1);
    } catch (...) {
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other message, 2: no error, 3: could not drop rights";
  EXPECT_NE(mode_of(foreign) & 044, 0u);
}

TEST_F(ApiTokenTest, SymbolicLinkIsReplacedNotWrittenThrough) {
  const fs::path elsewhere = root_ / "elsewhere";
  // Too short to be accepted as a token, so a replacement is due. A write that followed the link
  // would change this text.
  write(elsewhere, "short\n");
  fs::create_directories(config_dir());
  fs::create_symlink(elsewhere, token_file());

  const std::string token = ensure_api_token();
  EXPECT_FALSE(fs::is_symlink(token_file()));
  EXPECT_EQ(read(token_file()), token + "\n");
  EXPECT_EQ(read(elsewhere), "short\n");
}

TEST_F(ApiTokenTest, WriteFailureIsAnOSError) {
  // With a regular file at home_, no directory can be created below it.
  write(home_, "a file where the home directory should be");
  EXPECT_THROW((void)ensure_api_token(), OSError);
}

TEST_F(ApiTokenTest, StoredTokenThatIsNotTextIsAValueError) {
  // The 40 leading characters would be long enough, so the error comes from the bytes 0xFF and
  // 0xFE, which never occur in UTF-8.
  write(token_file(), std::string(40, 'k') + "\xff\xfe");
  EXPECT_THROW((void)ensure_api_token(), ValueError);
  EXPECT_THROW((void)local_api_token(), ValueError);
}

TEST_F(ApiTokenTest, LocalTokenPrefersTheTrimmedVariable) {
  write(token_file(), std::string(40, 'f') + "\n");
  {
    const ScopedEnv variable("TAVRIN_ANPR_API_TOKEN", "  from-env  ");
    EXPECT_EQ(local_api_token(), "from-env");
  }
  {
    // A value of blanks trims to nothing and counts as not set, so the file's token is used.
    const ScopedEnv blanks("TAVRIN_ANPR_API_TOKEN", "   ");
    EXPECT_EQ(local_api_token(), std::string(40, 'f'));
  }
}

TEST_F(ApiTokenTest, LocalTokenReadsAnyFileTextAndNeverCreatesOne) {
  EXPECT_EQ(local_api_token(), "");
  EXPECT_FALSE(fs::exists(home_));

  // Five characters are returned here, although ensure_api_token would replace them: the reader
  // applies no minimum length.
  write(token_file(), " hello \n");
  EXPECT_EQ(local_api_token(), "hello");

  fs::remove(token_file());
  // A path that cannot be read as a file gives the empty text, whereas undecodable bytes raise a
  // ValueError.
  fs::create_directory(token_file());  // unreadable as a file
  EXPECT_EQ(local_api_token(), "");
}

}  // namespace
}  // namespace tavrin
