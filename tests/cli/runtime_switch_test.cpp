// gpu-setup switching runtime builds made from package sets shaped like the npm packages
// (made by tests/fixtures/runtime/make_runtime_packages.sh): a CUDA plug-in that does not
// work here, a core that does not load, and a package whose digest does not match its
// catalogue. Each set is served offline through TAVRIN_ANPR_RUNTIME_PACKAGES to a copy of
// tv-anpr whose installation carries the set's catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Runs gpu-setup from a throwaway installation and checks both the printed steps and the folders
// left on disk. Installation has a script make the package set, lays out a prefix around the set's
// catalogue, and run() starts that prefix's tv-anpr as a child process. The home directory is a
// separate TempDir passed to run(), so two installations can act on the same home in turn. The
// first test depends on this when it tries a broken set over a working build. active_of and
// build_folders read the outcome from the file system, independently of what the program printed.
const fs::path kBuildBin = fs::path(TV_ANPR_BINARY).parent_path();

// An installation (bin/, lib/, share/) whose runtime catalogue pins one package set.
class Installation {
 public:
  // The script has to finish first, because catalog.json is copied out of the set it makes. A
  // failure in here throws, which ends the test before a command runs against a half-made prefix.
  explicit Installation(const std::string& kind) {
    const auto set = root_.path() / "set";
    // The single quotes keep a path with spaces as one shell word. `kind` goes in unquoted, so it
    // has to stay a plain word such as "good".
    const std::string command = "bash " TAVRIN_FIXTURE_DIR "/runtime/make_runtime_packages.sh '" +
                                set.string() + "' '" +
                                (kBuildBin.parent_path() / "lib" / "libonnxruntime.so").string() +
                                "' '" STUB_CUDA_PLUGIN "' " + kind;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make " + kind);
    packages_ = set / "packages";
    fs::create_directories(prefix() / "bin");
    fs::create_directories(prefix() / "lib");
    fs::create_directories(prefix() / "share/tavrin-anpr/runtime");
    for (const char* program : {"tv-anpr", "tavrin-ort-probe"}) {
      fs::copy_file(kBuildBin / program, prefix() / "bin" / program);
    }
    fs::create_symlink(kBuildBin.parent_path() / "lib/libonnxruntime.so",
                       prefix() / "lib/libonnxruntime.so");
    // The catalogue comes from the set, not from the build tree, so the digests the program checks
    // against are the ones this set was made with.
    fs::copy_file(set / "catalog.json", prefix() / "share/tavrin-anpr/runtime/catalog.json");
  }

  [[nodiscard]] fs::path prefix() const { return root_.path() / "prefix"; }

  // Runs this installation's tv-anpr with `home` as TAVRIN_ANPR_HOME and HOME.
  [[nodiscard]] ProcessResult run(const std::vector<std::string>& arguments,
                                  const fs::path& home) const {
    std::vector<std::string> argv = {(prefix() / "bin/tv-anpr").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The prefix holds no models of its own, so the shipped models are taken from the build tree.
    // Packages come from this set's folder.
    ChildProcess process(argv, root_.path(),
                         {{"TAVRIN_ANPR_HOME", home.string()},
                          {"HOME", home.string()},
                          {"TAVRIN_ANPR_RUNTIME_PACKAGES", packages_.string()},
                          {"TAVRIN_ANPR_SHIPPED_MODELS",
                           (kBuildBin.parent_path() / "share/tavrin-anpr/models").string()},
                          {"TAVRIN_ANPR_MODEL_STORE", std::nullopt}},
                         "tv-anpr", fs::path(TAVRIN_SOURCE_DIR));
    return process.finish();
  }

 private:
  // Both the package set and the prefix lie inside this directory, and packages_ is a path into
  // it.
  TempDir root_{"tavrin-runtime-switch"};
  fs::path packages_;
};

fs::path builds(const TempDir& home) { return home.path() / "runtime/builds"; }

// Returns the link's target as it is stored, a bare folder name such as "onnxruntime-gpu". With
// the error code overload a missing link gives an empty path instead of an exception, so "" means
// that no build is active.
std::string active_of(const TempDir& home) {
  std::error_code ec;
  return fs::read_symlink(builds(home) / "active", ec).string();
}

// What the builds folder holds besides the link, sorted.
std::vector<std::string> build_folders(const TempDir& home) {
  std::vector<std::string> names;
  std::error_code ec;
  // If the builds folder does not exist, the constructor sets ec and the loop body never runs, so
  // the result is an empty list. increment(ec) likewise ends the loop on an error instead of
  // throwing.
  for (fs::directory_iterator it(builds(home), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != "active") names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The stages share one home and build on each other: the CUDA build is installed, the CPU build
// replaces it, and the broken set then has to leave that CPU build in place. Reordering them
// changes what the later checks mean.
TEST(RuntimeSwitch, SwitchesToTheCudaBuildAndBackAndABrokenCoreKeepsThePreviousBuild) {
  const TempDir home("tavrin-runtime-home");
  const Installation good("good");

  const auto cuda = good.run({"gpu-setup", "cuda"}, home.path());
  // A CUDA provider that does not load is only a warning: the core imports, so the command
  // succeeds and the new build stays active.
  EXPECT_EQ(cuda.status, 0) << cuda.out << cuda.err;
  // The fragments are searched for one by one, so their order relative to each other is not
  // checked, only the order of lines within a fragment.
  for (const char* line :
       {"\n📦 Currently installed:\n   onnxruntime 1.29.0\n",
        "\n  Step 1: Installing onnxruntime-gpu...\n",
        "\n  Step 2: Verifying onnxruntime-gpu import...\n  ✓ onnxruntime 1.29.0 imports OK\n",
        "\n  Step 3: Removing conflicting packages...\n  Uninstalling onnxruntime...\n",
        "\n  Step 3b: Restoring onnxruntime-gpu files shared with the removed package...\n"
        "  ✓ onnxruntime 1.29.0 imports OK\n",
        "⚠️  CUDAExecutionProvider not found in providers: CPUExecutionProvider\n"
        "   Possible causes:\n",
        "\n✅ Done. Use --backend cuda to enable:\n"}) {
    EXPECT_THAT(cuda.out, HasSubstr(line));
  }
  EXPECT_EQ(active_of(home), "onnxruntime-gpu");
  // Only the Linux libraries were unpacked, flat, and recorded.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(builds(home) / "onnxruntime-gpu")) {
    files.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before the exact comparison, which
  // also fails on an extra file or subfolder.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"BUILD.json", "libonnxruntime.so",
                                             "libonnxruntime_providers_cuda.so"}));

  const auto info = good.run({"gpu-info"}, home.path());
  EXPECT_THAT(info.out, HasSubstr("\n✅ CPU (ONNX Runtime 1.29.0)\n❌ CUDA (Not available)\n"));

  const auto cpu = good.run({"gpu-setup", "cpu"}, home.path());
  EXPECT_EQ(cpu.status, 0) << cpu.out;
  EXPECT_THAT(cpu.out, HasSubstr("  Uninstalling onnxruntime-gpu...\n"));
  EXPECT_THAT(cpu.out, HasSubstr("✅ CPUExecutionProvider is available!\n"));
  EXPECT_EQ(active_of(home), "onnxruntime");
  // The switch back removes the GPU folder as well as moving the link.
  EXPECT_EQ(build_folders(home), std::vector<std::string>{"onnxruntime"});

  // A second installation with its own catalogue works on the same home, where "onnxruntime" is
  // now active.
  const Installation broken("broken-core");
  const auto failed = broken.run({"gpu-setup", "cuda"}, home.path());
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_THAT(failed.out, HasSubstr("  ✗ onnxruntime import failed after install:\n"));
  EXPECT_THAT(failed.out, HasSubstr("   Rolling back: removing onnxruntime-gpu and keeping the "
                                    "previous runtime...\n"));
  // Step 3 removes the old package, so its absence shows that the run stopped while the previous
  // build was still there. The substring covers "Step 3b" too.
  EXPECT_THAT(failed.out, Not(HasSubstr("Step 3")));
  EXPECT_EQ(active_of(home), "onnxruntime");
  EXPECT_EQ(build_folders(home), std::vector<std::string>{"onnxruntime"});

  // Reading an image after the rollback shows that the runtime left behind can still be used,
  // beyond the link and folder names being right.
  const auto read = broken.run({"read", "samples/scene-01.jpg"}, home.path());
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_THAT(read.out, HasSubstr("scene-01.jpg"));
}

// The digest is checked before unpacking. This home starts out empty, so an unchanged environment
// means no active link and no build folder, not even a partly filled one.
TEST(RuntimeSwitch, APackageWhoseDigestDiffersFailsStepOneAndNothingIsUnpacked) {
  const TempDir home("tavrin-runtime-home");
  const Installation mismatch("bad-digest");
  const auto result = mismatch.run({"gpu-setup", "cuda"}, home.path());
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_THAT(result.out,
              HasSubstr("  ✗ Failed: com.github.asus4.onnxruntime.linux-x64-gpu-0.4.9.tgz does "
                        "not match its pinned SHA-512 digest\n"
                        "\n✗ Failed to install onnxruntime-gpu.\n"
                        "   Environment UNCHANGED — your previous setup still works.\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Step 2")));
  EXPECT_EQ(active_of(home), "");
  EXPECT_EQ(build_folders(home), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrin::testing
