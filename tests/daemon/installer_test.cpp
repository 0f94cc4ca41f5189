/*
 * Exercises two ways of filling an installation root from release archives: upgrading a root that
 * already has a version, and installing a downloaded archive into a root that does not exist yet.
 * Both fixtures build small archives in a temporary folder, list their digests in SHA256SUMS and
 * call the installer code in this process. The tests then look at the "current" link, the version
 * folders and the captured text. The digest lines gather in a member string, so the file on disk
 * covers the archives published so far.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/sha256.hpp"
#include "daemon/install/install_into.hpp"
#include "daemon/install/package_upgrade.hpp"
#include "daemon/install/release_source.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archives.hpp"

namespace tavrin::daemon {
namespace {

using testing::ArchiveItem;

// Parts compare as numbers: 4.10.0 is above 4.9.1, although as text it would sort below. A version
// that runs out of parts first is the lower one (4.0 before 4.0.1), and the first differing part
// decides (4.1.0 before 5).
TEST(ReleaseSource, OrdersVersionsByTheirNumbers) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"4.0.0", "4.0.0", 0}, {"4.10.0", "4.9.1", 1}, {"4.0", "4.0.1", -1},
               {"4.1.0", "5", -1},    {"4.0.0rc1", "4.0.0rc2", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments has to flip the sign. The results are compared as exactly -1, 0 or 1,
    // so a comparison returning some other negative or positive number fails.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

// A release folder and an installation <root>/versions/4.0.0 with "current" on it.
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    // Inside this namespace plain testing:: means the project's own helpers; googletest needs the
    // leading colons.
    testing::write_file(root() / "versions" / "4.0.0" / "share" / "tavrin-anpr" / "VERSION", "4.0.0\n");
    // The link target is relative, and current() returns the link's own text, so the tests compare
    // with "versions/4.0.0" and not with a full path.
    std::filesystem::create_symlink("versions/4.0.0", root() / "current");
    std::filesystem::create_directories(releases());
  }
  std::filesystem::path root() const { return dir_.path() / "install"; }
  std::filesystem::path releases() const { return dir_.path() / "releases"; }

  // Adds an archive and its line in SHA256SUMS (`digest` replaces the true one when given).
  void publish(const std::string& version, const std::vector<ArchiveItem>& items,
               const std::string& digest = "") {
    const std::string name = "tavrin-anpr-" + version + "-Linux.tar.gz";
    testing::write_file(releases() / name, testing::make_test_archive(ArchiveFormat::tar, items));
    // The archive has to be on disk before this line, because the digest is taken from the file.
    sums_ += (digest.empty() ? sha256_file_hex(releases() / name) : digest) + "  " + name + "\n";
    // The file is rewritten from sums_ on each call, which keeps the lines of archives published
    // earlier.
    testing::write_file(releases() / "SHA256SUMS", sums_);
  }
  // The top folder and the VERSION text both come from the argument, while publish() names the
  // archive separately; a test can therefore put a 4.2.0 tree into a 4.1.0 archive.
  static std::vector<ArchiveItem> release_tree(const std::string& version) {
    const std::string top = "tavrin-anpr-" + version + "-Linux/";
    return {ArchiveItem::file(top + "bin/tavrin-anpr-server", "#!/bin/sh\n", 0755),
            ArchiveItem::file(top + "share/tavrin-anpr/VERSION", version + "\n")};
  }
  // Text from repeated calls piles up in out_ and err_; a test that wants one run's text clears
  // them or searches from the end.
  int upgrade() { return upgrade_installation(root(), releases().string(), out_, err_); }
  std::string current() const { return std::filesystem::read_symlink(root() / "current").string(); }

  testing::TempDir dir_{"tavrin-installer"};
  std::string sums_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// 4.10.0 is published in the middle: taking the last line would give 4.9.0, and so would comparing
// the versions as text.
TEST_F(InstallerTest, InstallsTheNewestReleaseAndKeepsThePreviousOne) {
  publish("4.0.0", release_tree("4.0.0"));
  publish("4.10.0", release_tree("4.10.0"));
  publish("4.9.0", release_tree("4.9.0"));
  ASSERT_EQ(upgrade(), 0) << err_.str();
  EXPECT_EQ(current(), "versions/4.10.0");
  // Reading through "current" shows that the link resolves and that the archive's top folder is
  // not part of the installed path.
  EXPECT_EQ(testing::read_file(root() / "current" / "share" / "tavrin-anpr" / "VERSION"), "4.10.0\n");
  EXPECT_TRUE(std::filesystem::exists(root() / "versions" / "4.0.0" / "share"));
  // The 0755 mode stored in the archive has to survive unpacking.
  EXPECT_EQ(access((root() / "current" / "bin" / "tavrin-anpr-server").c_str(), X_OK), 0);
  // Nothing left over beside the versions.
  std::vector<std::string> versions;
  for (const auto& entry : std::filesystem::directory_iterator(root() / "versions")) {
    versions.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no fixed order.
  std::sort(versions.begin(), versions.end());
  // 4.9.0 has to be absent too: only the newest release is unpacked, not the ones in between.
  EXPECT_EQ(versions, (std::vector<std::string>{"4.0.0", "4.10.0"}));

  EXPECT_EQ(upgrade(), 0);
  // out_ still holds the first run's text, so the comparison begins at the last "Already". If that
  // word is missing, substr throws and the test fails.
  EXPECT_EQ(out_.str().substr(out_.str().rfind("Already")), "Already at latest version (4.10.0)\n");
}

// Each case publishes a 4.1.0 that fails for a different reason. Where the digest is empty the
// true one is listed, so those archives pass the checksum and are refused for their contents.
TEST_F(InstallerTest, RefusesABadDigestAHostileArchiveOrAMissingServer) {
  const struct {
    std::vector<ArchiveItem> items;
    std::string digest;
    std::string reason;
  } cases[] = {
      {release_tree("4.1.0"), std::string(64, '0'), "SHA-256 does not match SHA256SUMS"},
      {{ArchiveItem::file("../evil", "x")}, "", "evil"},
      {{ArchiveItem::file("share/tavrin-anpr/VERSION", "4.1.0\n")}, "", "holds no bin/tavrin-anpr-server"},
      {release_tree("4.2.0"), "", "holds version 4.2.0, not 4.1.0"},
  };
  for (const auto& c : cases) {
    // All cases use the same archive name; without this, SHA256SUMS would also hold the digests of
    // earlier cases for it.
    sums_.clear();
    // Clearing the text makes sure that the reason found below belongs to this case.
    err_.str("");
    publish("4.1.0", c.items, c.digest);
    EXPECT_EQ(upgrade(), 1);
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << err_.str();
    EXPECT_EQ(current(), "versions/4.0.0");
    // A refusal leaves no version folder, so the next case starts from the same state.
    EXPECT_FALSE(std::filesystem::exists(root() / "versions" / "4.1.0"));
    // This is where "../evil" leads when taken from the installation root.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "evil"));
  }
}

// The first installation: a release archive into a new root.
class InstallIntoTest : public ::testing::Test {
 protected:
  // Nothing in the fixture creates "opt" or the folder below it, so the first install has to make
  // both.
  std::filesystem::path root() const { return dir_.path() / "opt" / "tavrin-anpr"; }
  // Writes the archive of `version` into the download folder (and its SHA256SUMS line, or
  // `digest` instead of the true one when given).
  std::filesystem::path download(const std::string& version, const std::string& digest = "") {
    const std::string top = "tavrin-anpr-" + version + "-Linux/";
    const auto archive = dir_.path() / "downloads" / ("tavrin-anpr-" + version + "-Linux.tar.gz");
    testing::write_file(
        archive, testing::make_test_archive(
                     ArchiveFormat::tar,
                     {ArchiveItem::file(top + "bin/tavrin-anpr-server", "#!/bin/sh\n", 0755),
                      ArchiveItem::file(top + "bin/tv-anpr", "#!/bin/sh\n", 0755),
                      ArchiveItem::file(top + "lib/python3.11/dist-packages/tavrin_anpr/__init__.py", ""),
                      ArchiveItem::file(top + "share/tavrin-anpr/VERSION", version + "\n")}));
    // The line holds the bare file name, not the path, and the sums file lies in the same folder
    // as the archive.
    sums_ += (digest.empty() ? sha256_file_hex(archive) : digest) + "  " + archive.filename().string() + "\n";
    testing::write_file(archive.parent_path() / "SHA256SUMS", sums_);
    return archive;
  }
  int install(const std::filesystem::path& archive) {
    // Cleared before each run, so a test can compare the complete output of a single install.
    out_.str("");
    err_.str("");
    return install_into(root(), archive, out_, err_);
  }
  std::string current() const { return std::filesystem::read_symlink(root() / "current").string(); }

  testing::TempDir dir_{"tavrin-install-into"};
  std::string sums_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(InstallIntoTest, MakesAnUpgradableRootAndSaysWhatToPutOnPath) {
  ASSERT_EQ(install(download("4.0.0")), 0) << err_.str();
  EXPECT_EQ(current(), "versions/4.0.0");
  EXPECT_EQ(access((root() / "current" / "bin" / "tv-anpr").c_str(), X_OK), 0);
  const std::string bin = (root() / "current" / "bin").string();
  // The whole text is compared, including order and line ends. The lines meant for the shell go
  // through "current" and so stay valid after a later version takes over; only the "Installed"
  // line names the version folder.
  EXPECT_EQ(out_.str(), "SHA-256 matches SHA256SUMS\n"
                        "Installed 4.0.0 into " + (root() / "versions" / "4.0.0").string() + "\n"
                        "Programs: " + bin + " (tv-anpr, tavrin-anpr-server, tavrin-anpr-install)\n"
                        "Put them on PATH:  export PATH=\"" + bin + ":$PATH\"\n"
                        "Python package:    export PYTHONPATH=\"" +
                        (root() / "current" / "lib" / "python3.11" / "dist-packages").string() + "\"\n");

  // The same archive again changes nothing; another one becomes current beside it.
  ASSERT_EQ(install(dir_.path() / "downloads" / "tavrin-anpr-4.0.0-Linux.tar.gz"), 0);
  EXPECT_NE(out_.str().find("4.0.0 is already the current version"), std::string::npos) << out_.str();
  ASSERT_EQ(install(download("4.1.0")), 0) << err_.str();
  EXPECT_EQ(current(), "versions/4.1.0");
  EXPECT_NE(out_.str().find("(previous: 4.0.0)"), std::string::npos) << out_.str();
  EXPECT_TRUE(std::filesystem::exists(root() / "versions" / "4.0.0" / "bin" / "tv-anpr"));
}

TEST_F(InstallIntoTest, ADamagedOrMissingArchiveInstallsNothing) {
  // 64 hex digits have the shape of a real SHA-256, so the case tests a mismatch and not a
  // malformed line.
  const auto damaged = download("4.0.0", std::string(64, 'a'));
  const struct {
    std::filesystem::path archive;
    std::string reason;
  } cases[] = {
      {damaged, "tavrin-anpr-4.0.0-Linux.tar.gz: SHA-256 does not match SHA256SUMS"},
      {dir_.path() / "nowhere.tar.gz", "no archive file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install(c.archive), 1);
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << err_.str();
    // symlink_status looks at the link itself. Plain exists() follows it and would report a
    // dangling "current" as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root() / "current")));
    EXPECT_FALSE(std::filesystem::exists(root() / "versions" / "4.0.0"));
  }
}

}  // namespace
}  // namespace tavrin::daemon
