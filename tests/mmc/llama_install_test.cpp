// Finding, installing and removing llama-server: the lookup order, the archive table and the
// candidates per platform, hostile archives, the run check and the marker.
#include "mmc/llama_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/sha256.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archives.hpp"
#include "support/tls_test_host.hpp"

namespace tavrin::mmc {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::TlsTestHost;

// These two paths are served by the test host and also appear in its request log, so they must
// agree with the addresses the fixture puts in the settings.
const std::string kDownloads = "/ggml-org/llama.cpp/releases/download/";
const std::string kLatest = "/repos/ggml-org/llama.cpp/releases/latest";

// A llama-server stand-in small enough for test archives: it runs the fake program.
std::string launcher_script() { return "#!/bin/sh\nexec " FAKE_LLAMA_SERVER " \"$@\"\n"; }

// Gives the hex digest that release listings carry after "sha256:", computed with the project's
// own hash class.
std::string sha256_of(const std::string& bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

// Keeps the permission bits plus setuid, setgid and sticky, and drops the file type. The zeroed
// struct makes a failed stat read as mode 0, which no expected mode equals.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Every path below `root`, sorted.
std::vector<std::string> tree(const fs::path& root) {
  // Directories are listed along with files. The iterator throws when `root` does not exist, so
  // comparing with an empty list also shows that the directory is there. Its order is unspecified,
  // hence the sort.
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Runs the real lookup, download, unpacking and run check against a local TLS host. PATH holds a
// single private directory, so a llama-server or nvidia-smi installed on the machine cannot change
// a result.
class LlamaInstall : public ::testing::Test {
 protected:
  LlamaInstall() {
    fs::create_directories(path_dir_);
    // Named but not created: some tests check that the installation makes it, or that it stays
    // absent when nothing is installed.
    settings_.bin_dir = temp_.path() / "home" / ".tavrin" / "bin";
    settings_.api_latest_url = host_.origin() + kLatest;
    settings_.download_base = host_.origin() + "/ggml-org/llama.cpp/releases/download";
    settings_.run_check_limit = std::chrono::seconds(10);
    // Fixed so that the archive names do not depend on the machine; tests for other systems
    // overwrite it.
    settings_.platform = Platform{"linux", "x64"};
  }

  // Places an executable `name` in the directory on PATH.
  fs::path put_on_path(const std::string& name, const std::string& content = launcher_script()) {
    const fs::path program = path_dir_ / name;
    testing::write_file(program, content);
    // Owner-writable only, because the run check refuses a program that its group can write.
    fs::permissions(program, fs::perms(0755));
    return program;
  }

  // Returns the marker untrimmed, so comparing it with a path also shows that no line break was
  // written after it.
  [[nodiscard]] std::string marker_text() const {
    return testing::read_file(bin_marker(settings_));
  }

  // Runs the installation and returns its failure message ("" when it succeeded).
  std::string install_failure(const std::string& variant, const std::optional<std::string>& tag) {
    // Installs without force, so a usable program found earlier would end the call with no
    // download. A ValueError for a bad tag or variant is not caught here.
    try {
      (void)download_server_bin(variant, tag, false, settings_);
      return "";
    } catch (const RuntimeError& error) {
      return error.what();
    }
  }

  // Must stay first: the members below take their paths from it. Members are destroyed in reverse
  // order, so the directory also outlives the host and the settings built on it.
  testing::TempDir temp_{"llama-install"};
  TlsTestHost host_{temp_.path()};
  fs::path path_dir_ = temp_.path() / "path";
  // Names the test host's own certificate authority, without which the client would have no reason
  // to accept its certificate.
  testing::ScopedEnv ca_{"TAVRIN_ANPR_CA_BUNDLE", host_.ca_bundle().c_str()};
  testing::ScopedEnv path_{"PATH", path_dir_.c_str()};
  testing::ScopedEnv override_{"TAVRIN_LLAMA_SERVER", nullptr};
  // Tells the fake program how to answer the run check. Tests override it with "silent", "hang" or
  // "exit1_version".
  testing::ScopedEnv version_mode_{"FAKE_LLAMA_VERSION", "ok"};
  testing::ScopedEnv log_{"FAKE_LLAMA_LOG", (temp_.path() / "fake.log").c_str()};
  LlamaInstallSettings settings_;
};

// The order is the given path, the environment variable, the marker, PATH and last the bare name.
// The test adds sources from the weakest up, then takes the marked file away again.
TEST_F(LlamaInstall, LooksTheProgramUpInOrder) {
  // Finding nothing is no error: the bare name comes back and is left for a later start to
  // resolve.
  EXPECT_EQ(find_server_bin(std::nullopt, settings_), "llama-server");
  const std::string on_path = put_on_path("llama-server").string();
  EXPECT_EQ(find_server_bin(std::nullopt, settings_), on_path);

  const fs::path marked = temp_.path() / "marked" / "llama-server";
  testing::write_file(marked, "x");
  // The spaces and the line break around the path must be trimmed before it is used.
  testing::write_file(bin_marker(settings_), "  " + marked.string() + "\n");
  EXPECT_EQ(find_server_bin(std::nullopt, settings_), marked.string());

  const fs::path named = temp_.path() / "named";
  testing::write_file(named, "x");
  {
    testing::ScopedEnv env("TAVRIN_LLAMA_SERVER", named.c_str());
    EXPECT_EQ(find_server_bin(std::nullopt, settings_), named.string());
    // An empty given path counts as none, so the environment variable decides.
    EXPECT_EQ(find_server_bin("", settings_), named.string());
    // A given path is returned even though it does not exist, with no fallback to the other
    // sources.
    EXPECT_EQ(find_server_bin("/given/but/missing", settings_), "/given/but/missing");
  }
  {
    // Unlike a given path, a variable that names a missing file is passed over in favour of the
    // marker.
    testing::ScopedEnv env("TAVRIN_LLAMA_SERVER", "/missing/llama-server");
    EXPECT_EQ(find_server_bin(std::nullopt, settings_), marked.string());
  }
  // A marker whose program is gone is passed over in the same way, and PATH is next.
  fs::remove(marked);
  EXPECT_EQ(find_server_bin(std::nullopt, settings_), on_path);
}

TEST_F(LlamaInstall, NamesArchivesPerPlatform) {
  struct Case {
    const char* system;
    const char* variant;
    std::optional<std::string> name;
    std::optional<std::string> note;
  };
  // A variant without its own build falls back where it can: metal on Linux and vulkan on Windows
  // get the CPU archive, and macOS has one archive whatever is asked. No name means nothing to
  // download, with the note giving the reason; CUDA on Windows has both a name and a note.
  const std::vector<Case> cases = {
      {"linux", "cpu", "llama-b9-bin-ubuntu-x64.tar.gz", std::nullopt},
      {"linux", "metal", "llama-b9-bin-ubuntu-x64.tar.gz", std::nullopt},
      {"linux", "vulkan", "llama-b9-bin-ubuntu-vulkan-x64.tar.gz", std::nullopt},
      {"linux", "cuda", std::nullopt,
       "no prebuilt CUDA build for Linux \u2014 build llama.cpp from source for CUDA speed"},
      {"darwin", "cuda", "llama-b9-bin-macos-x64.tar.gz", std::nullopt},
      {"windows", "cuda", "llama-b9-bin-win-cuda-13.3-x64.zip",
       "may also need cudart-llama-bin-win-cuda-*.zip on PATH"},
      {"windows", "vulkan", "llama-b9-bin-win-cpu-x64.zip", std::nullopt},
      {"freebsd", "cpu", std::nullopt, "unsupported platform freebsd/x64"},
  };
  for (const auto& c : cases) {
    const LlamaAsset asset = llama_asset("b9", c.system, "x64", c.variant);
    EXPECT_EQ(asset.name, c.name) << c.system << " " << c.variant;
    EXPECT_EQ(asset.note, c.note) << c.system << " " << c.variant;
  }
  // The machine names of different systems meet in two short forms, and an unknown one is passed
  // through unchanged.
  EXPECT_EQ(normalized_arch("AMD64"), "x64");
  EXPECT_EQ(normalized_arch("x86_64"), "x64");
  EXPECT_EQ(normalized_arch("aarch64"), "arm64");
  EXPECT_EQ(normalized_arch("armv7l"), "armv7l");
}

TEST_F(LlamaInstall, WithAGpuTriesVulkanThenCpu) {
  // The script exits with 1 and still counts as a GPU: its presence on PATH decides, not its
  // result.
  put_on_path("nvidia-smi", "#!/bin/sh\nexit 1\n");
  const std::string cpu = "llama-b5-bin-ubuntu-x64.tar.gz";
  // Only the CPU archive is served, so the Vulkan one that is asked for first is not found and the
  // next candidate gets its turn.
  host_.serve(kDownloads + "b5/" + cpu,
              testing::make_test_archive(ArchiveFormat::tar,
                                         {ArchiveItem::file("build/bin/llama-server",
                                                            launcher_script(), 0755)}));
  const LlamaServerInstall installed = download_server_bin("auto", "b5", false, settings_);
  EXPECT_EQ(installed.variant, "cpu");
  EXPECT_EQ(installed.tag, "b5");
  // The tag was given, so the latest release is not looked up; the log holds just the two
  // archives, in the order tried.
  EXPECT_EQ(host_.requests(),
            (std::vector<std::string>{kDownloads + "b5/llama-b5-bin-ubuntu-vulkan-x64.tar.gz",
                                      kDownloads + "b5/" + cpu}));
}

TEST_F(LlamaInstall, ReportsEveryCandidatesFailure) {
  // Makes "auto" on Windows try cuda before cpu, which gives one case with two failures joined by
  // "; ".
  put_on_path("nvidia-smi", "#!/bin/sh\n");
  host_.serve(kLatest, R"({"tag_name": "b7", "assets": []})");
  struct Case {
    Platform platform;
    std::string variant;
    std::optional<std::string> tag;
    std::string details;
    std::vector<std::string> requests;
  };
  const std::string prefix = "; build from source and set TAVRIN_LLAMA_SERVER. Details: ";
  // A candidate without an archive name fails without a request, so the Linux cuda case expects
  // none. The freebsd case has no tag and therefore asks for the latest release before it fails.
  const std::vector<Case> cases = {
      {{"linux", "x64"}, "cuda", "b1",
       "cuda: no prebuilt CUDA build for Linux \u2014 build llama.cpp from source for CUDA speed",
       {}},
      {{"freebsd", "x64"}, "auto", std::nullopt, "metal: unsupported platform freebsd/x64",
       {kLatest}},
      {{"windows", "x64"}, "auto", "b1", "cuda: HTTP Error 404; cpu: HTTP Error 404",
       {kDownloads + "b1/llama-b1-bin-win-cuda-13.3-x64.zip",
        kDownloads + "b1/llama-b1-bin-win-cpu-x64.zip"}},
      {{"darwin", "arm64"}, "auto", "b1", "metal: HTTP Error 404",
       {kDownloads + "b1/llama-b1-bin-macos-arm64.tar.gz"}},
  };
  for (const auto& c : cases) {
    testing::TempDir bin("llama-bin");
    // Each case gets a bin directory of its own, one level down, so that the check at the end of
    // the loop shows the installation creating it even when every candidate fails.
    settings_.bin_dir = bin.path() / "bin";
    settings_.platform = c.platform;
    // The host's log runs on through all the cases; remembering its length lets each case compare
    // only the requests it added.
    const auto before = host_.requests().size();
    EXPECT_EQ(install_failure(c.variant, c.tag),
              "could not obtain llama-server (" + c.platform.system + "/" + c.platform.arch + ")" +
                  prefix + c.details);
    const auto requests = host_.requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end()),
              c.requests);
    EXPECT_TRUE(fs::is_directory(settings_.bin_dir));
  }
}

TEST_F(LlamaInstall, RefusesHostileArchivesAndKeepsNothing) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  testing::write_file(outside / "file", "secret");
  // Every archive also offers a llama-server, so an installation can fail only because an entry
  // was refused and not for want of a program.
  const ArchiveItem program = ArchiveItem::file("bin/llama-server", launcher_script(), 0755);
  struct Case {
    const char* what;
    ArchiveFormat format;
    std::vector<ArchiveItem> items;
  };
  // Four steps up from a directory placed directly in bin_dir lead to the temp root, where
  // "outside" lies, so these links would really reach it. The "alias" link stays inside the
  // archive, yet writing a file through it is refused too.
  const std::vector<Case> cases = {
      {"parent step", ArchiveFormat::tar, {program, ArchiveItem::file("../x", "x")}},
      {"link to /etc", ArchiveFormat::tar, {program, ArchiveItem::symlink("etc", "/etc")}},
      {"link outside", ArchiveFormat::tar,
       {ArchiveItem::symlink("out", "../../../../outside"), program}},
      {"file through a link", ArchiveFormat::tar,
       {ArchiveItem::directory("real"), ArchiveItem::symlink("alias", "real"),
        ArchiveItem::file("alias/llama-server", launcher_script(), 0755)}},
      {"hard link outside", ArchiveFormat::tar,
       {program, ArchiveItem::hardlink("hl", "../../../../outside/file")}},
      {"absolute hard link", ArchiveFormat::tar, {program, ArchiveItem::hardlink("hl", "/etc/hostname")}},
      {"fifo", ArchiveFormat::tar, {program, ArchiveItem::fifo("fifo")}},
      {"device", ArchiveFormat::tar, {program, ArchiveItem::char_device("null")}},
      {"zip parent step", ArchiveFormat::zip, {program, ArchiveItem::file("../x", "x")}},
      {"zip file through a link", ArchiveFormat::zip,
       {program, ArchiveItem::symlink("etc", outside.string()), ArchiveItem::file("etc/x", "x")}},
  };
  fs::create_directories(settings_.bin_dir.parent_path());  // the installation makes the rest
  // Taken over the whole temp directory, so that a file written anywhere outside the bin directory
  // shows up as a difference.
  const auto before = tree(temp_.path());
  for (const auto& c : cases) {
    // Only the Windows builds are zip files, so the platform decides which unpacking code a case
    // exercises.
    const bool zip = c.format == ArchiveFormat::zip;
    settings_.platform = Platform{zip ? "windows" : "linux", "x64"};
    const std::string name =
        zip ? "llama-b3-bin-win-cpu-x64.zip" : "llama-b3-bin-ubuntu-x64.tar.gz";
    host_.serve(kDownloads + "b3/" + name, testing::make_test_archive(c.format, c.items));
    const std::string failure = install_failure("cpu", "b3");
    EXPECT_NE(failure.find("Details: cpu: refused archive entry"), std::string::npos)
        << c.what << ": " << failure;
    // Refusal must leave neither a half-unpacked candidate nor a marker, even when earlier entries
    // of the archive were harmless.
    EXPECT_EQ(tree(settings_.bin_dir), std::vector<std::string>{}) << c.what;
    // This call deletes a directory only when it is empty. The snapshot was taken before the
    // directory existed, so it has to go before the comparison.
    fs::remove(settings_.bin_dir);
    EXPECT_EQ(tree(temp_.path()), before) << c.what;
  }
  // Equal listings would not reveal a file overwritten in place, so its content is checked as
  // well.
  EXPECT_EQ(testing::read_file(outside / "file"), "secret");
}

TEST_F(LlamaInstall, InstallsTheLatestReleaseFoundDeepInItsArchive) {
  const std::string name = "llama-b200-bin-ubuntu-x64.tar.gz";
  // The program lies three directories deep with mode 0700, beside a file whose name only begins
  // like it. The search must go all the way down and match the full name.
  const std::string archive = testing::make_test_archive(
      ArchiveFormat::tar, {ArchiveItem::file("a/b/c/llama-server", launcher_script(), 0700),
                           ArchiveItem::file("a/llama-server-docs.txt", "docs")});
  // The listing carries the archive's true digest, so this installation passes the comparison that
  // a later test makes fail.
  host_.serve(kLatest, nlohmann::json({{"tag_name", "b200"},
                                       {"assets", {{{"name", name},
                                                    {"digest", "sha256:" + sha256_of(archive)}}}}})
                           .dump());
  host_.serve(kDownloads + "b200/" + name, archive);
  const LlamaServerInstall installed = download_server_bin("cpu", std::nullopt, false, settings_);
  const fs::path program = fs::absolute(settings_.bin_dir) / "llama-b200-cpu/a/b/c/llama-server";
  // Comparing the dumped text also fixes the order of the keys and shows that a missing note is
  // written as null.
  EXPECT_EQ(nlohmann::ordered_json(installed).dump(),
            nlohmann::ordered_json({{"path", program.string()},
                                    {"variant", "cpu"},
                                    {"tag", "b200"},
                                    {"note", nullptr}})
                .dump());
  // The archive said 0700; the installation sets the mode itself, so that other users can run the
  // program but not write it.
  EXPECT_EQ(mode_of(program), 0755u);
  EXPECT_EQ(marker_text(), program.string());
  // The full listing shows that neither the downloaded archive nor a temporary file stays behind.
  EXPECT_EQ(tree(settings_.bin_dir),
            (std::vector<std::string>{"llama-b200-cpu", "llama-b200-cpu/a", "llama-b200-cpu/a/b",
                                      "llama-b200-cpu/a/b/c", "llama-b200-cpu/a/b/c/llama-server",
                                      "llama-b200-cpu/a/llama-server-docs.txt",
                                      "llama_server_path.txt"}));

  // Now usable: found through the marker, and nothing is asked of the network.
  const auto requests = host_.requests().size();
  const LlamaServerInstall again = download_server_bin("auto", std::nullopt, false, settings_);
  EXPECT_EQ(again.variant, "existing");
  EXPECT_EQ(again.path, program.string());
  EXPECT_EQ(again.tag, std::nullopt);
  EXPECT_EQ(again.note, "already available");
  EXPECT_EQ(host_.requests().size(), requests);

  // Forced: the candidate is fetched again although its directory exists.
  (void)download_server_bin("cpu", std::nullopt, true, settings_);
  // Two more requests: the latest release and then its archive.
  EXPECT_EQ(host_.requests().size(), requests + 2);
}

// The archive is sound and holds a working program, so only the digest of 64 zeros can stop it. It
// must do so before anything is left in the bin directory.
TEST_F(LlamaInstall, RefusesAnArchiveThatDoesNotMatchItsDigest) {
  const std::string name = "llama-b201-bin-ubuntu-x64.tar.gz";
  host_.serve(kLatest, nlohmann::json({{"tag_name", "b201"},
                                       {"assets", {{{"name", name},
                                                    {"digest", "sha256:" + std::string(64, '0')}}}}})
                           .dump());
  host_.serve(kDownloads + "b201/" + name,
              testing::make_test_archive(ArchiveFormat::tar, {ArchiveItem::file(
                                                                 "llama-server", launcher_script(),
                                                                 0755)}));
  EXPECT_NE(install_failure("cpu", std::nullopt)
                .find("Details: cpu: the archive does not match its published SHA-256"),
            std::string::npos);
  EXPECT_EQ(tree(settings_.bin_dir), std::vector<std::string>{});
}

// The marker may change only after a new program has passed its run check; otherwise a bad
// download would displace the previous choice.
TEST_F(LlamaInstall, AProgramThatFailsToRunLeavesTheMarkerAlone) {
  testing::ScopedEnv silent("FAKE_LLAMA_VERSION", "silent");
  // The previous program runs the same fake, so "silent" makes it fail its check as well. Without
  // that it would be reported as existing and nothing would be downloaded.
  const fs::path previous = temp_.path() / "previous" / "llama-server";
  testing::write_file(previous, launcher_script());
  fs::permissions(previous, fs::perms(0755));
  testing::write_file(bin_marker(settings_), previous.string());
  host_.serve(kDownloads + "b4/llama-b4-bin-ubuntu-x64.tar.gz",
              testing::make_test_archive(ArchiveFormat::tar, {ArchiveItem::file(
                                                                 "llama-server", launcher_script(),
                                                                 0755)}));
  EXPECT_EQ(install_failure("cpu", "b4"),
            "could not obtain llama-server (linux/x64); build from source and set "
            "TAVRIN_LLAMA_SERVER. Details: cpu: binary failed to run (missing runtime libs?)");
  EXPECT_EQ(marker_text(), previous.string());
  // The candidate stays; a later installation without force reuses it.
  EXPECT_TRUE(fs::exists(settings_.bin_dir / "llama-b4-cpu" / "llama-server"));
}

// A program that passes the run check ends the call at once: no request, and not even an empty bin
// directory.
TEST_F(LlamaInstall, AUsableProgramOnThePathNeedsNoDownload) {
  const fs::path program = put_on_path("llama-server");
  const LlamaServerInstall installed = download_server_bin("auto", std::nullopt, false, settings_);
  EXPECT_EQ(installed.path, program.string());
  EXPECT_EQ(installed.variant, "existing");
  EXPECT_EQ(host_.requests(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(settings_.bin_dir));
}

// Exit status 0 is enough, and so is the word "version" in the output when the status is not 0. A
// program that offers neither does not count as running.
TEST_F(LlamaInstall, RunCheckAcceptsExitZeroOrTheWordVersion) {
  const std::string program = put_on_path("llama-server").string();
  struct Case {
    const char* mode;
    bool runs;
  };
  // Programs that end get time enough to start on a loaded machine; the hanging one is
  // stopped at its short limit.
  for (const auto& c : std::vector<Case>{
           {"ok", true}, {"exit1_version", true}, {"silent", false}}) {
    testing::ScopedEnv mode("FAKE_LLAMA_VERSION", c.mode);
    EXPECT_EQ(server_bin_runs(program, std::chrono::seconds(20)), c.runs) << c.mode;
  }
  // The limit of 500 ms has to stop the program itself; returning within five seconds shows that
  // the check does not wait for it to end.
  testing::ScopedEnv hang("FAKE_LLAMA_VERSION", "hang");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server_bin_runs(program, std::chrono::milliseconds(500)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A missing file and a name that PATH does not resolve are plain "no" answers, not exceptions.
  EXPECT_FALSE(server_bin_runs("/missing/llama-server"));
  EXPECT_FALSE(server_bin_runs("not-on-path"));
}

TEST_F(LlamaInstall, NeverRunsAProgramOthersCanWrite) {
  const fs::path program = put_on_path("llama-server");
  // Mode 0775 lets the group replace the content, so the program is refused although it would run.
  fs::permissions(program, fs::perms(0775));
  EXPECT_FALSE(server_bin_runs(program.string()));
  EXPECT_FALSE(fs::exists(temp_.path() / "fake.log"));  // it never started
}

// Tag and variant become part of a directory name and of an address, so a bad one is a ValueError
// at once and not one more failed candidate.
TEST_F(LlamaInstall, RefusesTagsAndVariantsThatCannotNameADirectory) {
  // One climbs up, one contains separators and one has a space. Force is on, so a program that is
  // already present could not end the call before the check.
  for (const char* tag : {"..", "b1/../../x", "b 1"}) {
    EXPECT_THROW((void)download_server_bin("cpu", tag, true, settings_), ValueError) << tag;
  }
  EXPECT_THROW((void)download_server_bin("../cpu", "b1", true, settings_), ValueError);
  // A tag that comes from the release listing gets no more credit than one given by the caller.
  host_.serve(kLatest, R"({"tag_name": "../../evil"})");
  EXPECT_THROW((void)download_server_bin("cpu", std::nullopt, true, settings_), ValueError);
  // The lookup is the only request: the bad values given directly were refused before any network
  // use, and the listed tag before its download.
  EXPECT_EQ(host_.requests(), std::vector<std::string>{kLatest});
}

TEST_F(LlamaInstall, RemovalDeletesCandidatesAndMarker) {
  // Removing when nothing is installed is no error; the report is empty but still names the
  // directory.
  const auto none = remove_server_bin(settings_);
  EXPECT_EQ(none.removed, std::vector<std::string>{});
  EXPECT_EQ(none.freed_bytes, 0u);
  EXPECT_EQ(none.dir, settings_.bin_dir.string());
  // Five bytes here and three in the marker make the 8 freed bytes expected below.
  testing::write_file(settings_.bin_dir / "llama-b1-cpu" / "llama-server", "12345");
  testing::write_file(bin_marker(settings_), "abc");
  const auto report = remove_server_bin(settings_);
  // The directory goes as a whole and is listed as one entry, not file by file.
  EXPECT_EQ(report.removed, std::vector<std::string>{settings_.bin_dir.string()});
  EXPECT_EQ(report.freed_bytes, 8u);
  EXPECT_FALSE(fs::exists(settings_.bin_dir));
  // The marker lay in that directory too, so the lookup is back at the bare name.
  EXPECT_EQ(find_server_bin(std::nullopt, settings_), "llama-server");
}

}  // namespace
}  // namespace tavrin::mmc
