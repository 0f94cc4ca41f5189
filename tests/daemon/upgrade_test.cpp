// The upgrade end to end: a test installation holding the built programs (hard links), the
// real server started from it, releases in a folder, and the upgrade run from inside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/sha256.hpp"
#include "daemon/health_probe.hpp"
#include "daemon/port_listing.hpp"
#include "daemon/server_lifecycle.hpp"
#include "daemon_fixture.hpp"
#include "support/test_archives.hpp"

namespace tavrin::daemon {
namespace {

using ::testing::HasSubstr;
using testing::ArchiveItem;
using testing::ChildProcess;
using testing::EnvChanges;
using testing::ForeignListener;
using testing::LifecycleHome;
using testing::ProcessResult;

// The server lies in <build>/bin, so the first parent_path() gives bin and the second the build
// folder.
const std::filesystem::path kBuild = std::filesystem::path(TAVRIN_ANPR_SERVER_BINARY).parent_path().parent_path();

// A hard link where the file system allows it (no copy of a large program), else a copy.
void place(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::error_code error;
  // Taking an error_code keeps a failed link, for example across file systems, from throwing, so
  // that the copy can follow.
  std::filesystem::create_hard_link(from, to, error);
  // This overload does throw, so a program that can be neither linked nor copied fails the test.
  if (error) std::filesystem::copy_file(from, to);
}

// The result goes to a scratch file through -o. Stripping in place could change the built program,
// which the installation may share through a hard link. Without symbols the archive made from it
// is smaller.
std::string stripped(const std::filesystem::path& program, const std::filesystem::path& scratch) {
  const auto out = scratch / (program.filename().string() + ".stripped");
  ChildProcess strip({"/usr/bin/strip", "-o", out.string(), program.string()}, scratch);
  if (strip.finish().status != 0) throw std::runtime_error("strip failed");
  return testing::read_file(out);
}

class UpgradeTest : public ::testing::Test {
 protected:
  UpgradeTest() {
    const auto version = root() / "versions" / "4.0.0";
    // The lifecycle driver is placed beside the server because the upgrade works on the
    // installation that its own program lies in.
    for (const char* program :
         {"tavrin-anpr-server", "tavrin-anpr-install", "lifecycle_driver", "tavrin-ort-probe"}) {
      place(kBuild / "bin" / program, version / "bin" / program);
    }
    // The old version borrows the build's libraries through a link; the archive of a new version
    // has to bring its own.
    std::filesystem::create_directory_symlink(kBuild / "lib", version / "lib");
    testing::write_file(version / "share" / "tavrin-anpr" / "VERSION", "4.0.0\n");
    std::filesystem::create_symlink("versions/4.0.0", root() / "current");
    std::filesystem::create_directories(releases());
  }
  ~UpgradeTest() override {
    // A failed upgrade may leave its trial server on the port after the configured one. The
    // program is checked first, so that some other process there is not killed. home_ is still
    // valid, since members are destroyed after this body.
    if (const auto trial = listener_on_port(home_.port() + 1); trial && is_server_program(trial->pid)) {
      ::kill(trial->pid, SIGKILL);
    }
  }

  std::filesystem::path root() const { return dir_.path() / "install"; }
  std::filesystem::path releases() const { return dir_.path() / "releases"; }
  std::string current() const { return std::filesystem::read_symlink(root() / "current").string(); }

  // Takes the raw bytes of the archive, so a test can publish something that is no archive at all.
  void publish(const std::string& version, const std::string& archive, const std::string& digest = "") {
    const std::string name = "tavrin-anpr-" + version + "-Linux.tar.gz";
    testing::write_file(releases() / name, archive);
    sums_ += (digest.empty() ? sha256_file_hex(releases() / name) : digest) + "  " + name + "\n";
    testing::write_file(releases() / "SHA256SUMS", sums_);
  }

  // The driver run from the installation's "current" folder, as tv-anpr would be.
  ProcessResult drive(const std::vector<std::string>& args) {
    // Started through "current", so the version that the link points to at that moment is the one
    // that runs.
    std::vector<std::string> argv = {(root() / "current" / "bin" / "lifecycle_driver").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    EnvChanges env = home_.env();
    env.emplace("TAVRIN_ANPR_UPGRADE_SOURCE", releases().string());
    env.emplace("TAVRIN_ANPR_SHIPPED_MODELS", (kBuild / "share" / "tavrin-anpr" / "models").string());
    env.emplace("TAVRIN_ANPR_MODEL_STORE", std::nullopt);
    // finish() waits for the driver only; a server it started detached goes on running.
    return ChildProcess(argv, dir_.path(), env, "driver").finish();
  }
  // The old server, started from the installation; its PID.
  int start_old_server() {
    const ProcessResult started = drive({"start"});
    EXPECT_EQ(started.status, 0) << started.out;
    const auto listener = listener_on_port(home_.port());
    // 0 is no server's PID, so if nothing listens the later comparisons with the old PID fail.
    return listener ? listener->pid : 0;
  }

  LifecycleHome home_;
  // Hard links work only within one file system, so the folder is put under the working directory
  // and not in the system's temporary one. Where they still fail, place() copies.
  testing::TempDir dir_{"tavrin-upgrade", std::filesystem::current_path()};
  std::string sums_;
};

// The upgrade is called directly in the test program, which does not lie in an installation's
// versions folder, so there is nothing it could upgrade.
TEST_F(UpgradeTest, ABuildTreeRefusesInOneLine) {
  std::ostringstream out;
  EXPECT_FALSE(upgrade_server({}, out));
  const std::string text = out.str();
  // Counting line ends proves that the error is the only line printed.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_THAT(text, ::testing::StartsWith("Error: "));
}

TEST_F(UpgradeTest, WithoutAServerOnlyThePackageIsUpgraded) {
  // The text is no archive. The upgrade succeeds because the release has the version already
  // installed and is never unpacked.
  publish("4.0.0", "unused");
  const ProcessResult done = drive({"upgrade"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_THAT(done.out, HasSubstr("  Running version:    (not running)\n"));
  EXPECT_THAT(done.out, HasSubstr("  Already at latest version (4.0.0)\n\n"
                                  "[2/5] Server was not running — skip seamless swap\n"
                                  "[3/5] Skip\n[4/5] Skip\n[5/5] Package upgraded to 4.0.0\n"));
  // An upgrade must not start a server where none was running.
  EXPECT_FALSE(listener_on_port(home_.port()));
}

TEST_F(UpgradeTest, TheActiveGpuBuildIsProvedWithTheNewVersion) {
  publish("4.0.0", "unused");
  // The build gpu-setup left active: a working core, then one that no longer loads.
  const auto build = home_.home() / "runtime" / "builds" / "onnxruntime-gpu";
  std::filesystem::create_directories(build);
  // The link is relative to the builds folder that holds it.
  std::filesystem::create_directory_symlink("onnxruntime-gpu", build.parent_path() / "active");
  const struct {
    std::string core;
    std::string expected;
  } cases[] = {
      {testing::read_file(kBuild / "lib" / "libonnxruntime.so"), "  ✅ onnxruntime-gpu restored\n"},
      {"not a library",
       "  ⚠️  Failed to restore onnxruntime-gpu. Run: tv-anpr gpu-setup cuda\n"},
  };
  for (const auto& c : cases) {
    // Only the library changes between the cases; the "active" link goes on pointing to the same
    // folder.
    testing::write_file(build / "libonnxruntime.so", c.core);
    const ProcessResult done = drive({"upgrade"});
    // A GPU build that no longer loads is a warning with advice, not a failed upgrade: the exit
    // code is 0 in both cases.
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    // The expected text also fixes the order: the GPU build is tried before the package line is
    // printed.
    EXPECT_THAT(done.out,
                HasSubstr("  GPU backend:        onnxruntime-gpu (will restore after upgrade)\n"
                          "\n[1/5] Upgrading package (old server still serving)...\n"
                          "  Restoring GPU backend (onnxruntime-gpu)...\n" +
                          c.expected + "  Already at latest version (4.0.0)\n"));
  }
}

TEST_F(UpgradeTest, ABadChecksumLeavesTheOldServerServing) {
  const int old_pid = start_old_server();
  // 64 zeros do not match the file, so the upgrade has to stop at the checksum, before it tries to
  // unpack bytes that are no archive.
  publish("4.1.0", "not an archive", std::string(64, '0'));
  const ProcessResult done = drive({"upgrade"});
  EXPECT_EQ(done.status, 1);
  // The installer runs as a program of its own; its exit code and indented message are passed on
  // in the upgrade's output.
  EXPECT_THAT(done.out, HasSubstr("  Package upgrade FAILED (exit code 1)\n"
                                  "    tavrin-anpr-install: tavrin-anpr-4.1.0-Linux.tar.gz: "
                                  "SHA-256 does not match SHA256SUMS\n"
                                  "  Old server unchanged — no downtime.\n"));
  // The same PID shows that the old server was never restarted, and the next check that it still
  // answers.
  EXPECT_EQ(listener_on_port(home_.port())->pid, old_pid);
  EXPECT_TRUE(is_anpr_server("127.0.0.1", home_.port()));
  EXPECT_EQ(current(), "versions/4.0.0");
}

TEST_F(UpgradeTest, ATakenTrialPortIsRefusedUpFront) {
  const int old_pid = start_old_server();
  // The new version is tried on the configured port plus one, so a program there blocks the
  // upgrade.
  ForeignListener holder = ForeignListener::http_server(home_.port() + 1);
  publish("4.0.0", "unused");
  const ProcessResult done = drive({"upgrade"});
  EXPECT_EQ(done.status, 1);
  EXPECT_THAT(done.out, HasSubstr("  Port " + std::to_string(home_.port() + 1) + " is in use (PID " +
                                  std::to_string(holder.pid()) + ")"));
  // The port is checked before step 1, so a refused upgrade has not touched the package.
  EXPECT_THAT(done.out, ::testing::Not(HasSubstr("[1/5]")));
  EXPECT_EQ(listener_on_port(home_.port())->pid, old_pid);
  EXPECT_TRUE(holder.running());
}

TEST_F(UpgradeTest, ANewVersionIsProvedOnTheTrialPortThenReplacesTheOldServer) {
  const int old_pid = start_old_server();
  const std::string top = "tavrin-anpr-4.1.0-Linux/";
  // The archive brings the server, the installer and the library, but no lifecycle driver: the one
  // from 4.0.0 carries the upgrade through to the end, even after "current" has moved on.
  publish("4.1.0",
          testing::make_test_archive(
              ArchiveFormat::tar,
              {ArchiveItem::file(top + "bin/tavrin-anpr-server",
                                 stripped(kBuild / "bin" / "tavrin-anpr-server", dir_.path()), 0755),
               ArchiveItem::file(top + "bin/tavrin-anpr-install",
                                 stripped(kBuild / "bin" / "tavrin-anpr-install", dir_.path()), 0755),
               ArchiveItem::file(top + "lib/libonnxruntime.so",
                                 testing::read_file(kBuild / "lib" / "libonnxruntime.so"), 0755),
               ArchiveItem::file(top + "share/tavrin-anpr/VERSION", "4.1.0\n")}));
  const ProcessResult done = drive({"upgrade"});
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_THAT(done.out, HasSubstr("  Upgraded: 4.0.0 -> 4.1.0\n"));
  EXPECT_THAT(done.out, HasSubstr("  New server healthy! (version: 4.1.0)\n"));
  EXPECT_THAT(done.out, HasSubstr("  Server live! Version: 4.1.0\n  Upgrade verified — zero downtime!\n"));
  EXPECT_EQ(current(), "versions/4.1.0");
  // The previous version stays on disk beside the new one.
  EXPECT_TRUE(std::filesystem::exists(root() / "versions" / "4.0.0" / "bin" / "tavrin-anpr-server"));
  // The port is served throughout, so an answer alone would not show that the servers were
  // exchanged; the old process has to be gone.
  EXPECT_FALSE(is_process_alive(old_pid));
  const auto listener = listener_on_port(home_.port());
  ASSERT_TRUE(listener);
  // The configured port has to be held by the server program itself.
  EXPECT_EQ(program_name(listener->pid), "tavrin-anpr-server");
  EXPECT_FALSE(listener_on_port(home_.port() + 1));  // the trial server is gone
}

}  // namespace
}  // namespace tavrin::daemon
