// The local model files: lookup order, the download chain with its failures, the check that
// guards every placed file, and removal.
#include "mmc/vlm_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/sha256.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_host.hpp"

namespace tavrin::mmc {
namespace {

namespace fs = std::filesystem;
using testing::TlsTestHost;

// Tests how the two model files are found, downloaded, checked and removed. The fixture points
// each source at a different path on one local TLS host and places the model directory in a
// temporary folder. A test puts files on disk or serves them from the host, resolves them, and
// then compares the host's list of requests with the expected paths. That list shows which sources
// were tried and in what order, and the directory listing shows what was left on disk.
const std::string kRepoPath = "/Qwen/Qwen3-VL-2B-Instruct-GGUF/resolve/main/";

class VlmFiles : public ::testing::Test {
 protected:
  VlmFiles() {
    // Nothing creates this directory here, so tests can tell whether the code under test did.
    sources_.model_dir = temp_.path() / "home" / ".tavrin" / "models" / "vlm";
    sources_.hub_endpoint = host_.origin() + "/hub";
    // The mirror's address ends in a slash and the repository path begins with one, yet the
    // expected request paths hold a single slash, so joining them must drop the extra one.
    sources_.mirror = host_.origin() + "/mirror/";
    sources_.download_base = host_.origin() + "/base/data/vlm/";
  }

  [[nodiscard]] std::string hub(const std::string& name) const { return "/hub" + kRepoPath + name; }
  [[nodiscard]] std::string mirror(const std::string& name) const {
    return "/mirror" + kRepoPath + name;
  }
  [[nodiscard]] static std::string caller(const std::string& name) {
    return "/caller" + kRepoPath + name;
  }
  [[nodiscard]] static std::string base(const std::string& name) { return "/base/data/vlm/" + name; }
  [[nodiscard]] std::string caller_endpoint() const { return host_.origin() + "/caller"; }

  [[nodiscard]] std::vector<std::string> model_dir_listing() const {
    std::vector<std::string> names;
    // Throws if the directory doesn't exist, so a test may call this only once something has been
    // placed there.
    for (const auto& entry : fs::directory_iterator(sources_.model_dir)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters: the host is built from the temporary path, and the
  // environment variable from the host's certificate bundle.
  testing::TempDir temp_{"vlm-files"};
  TlsTestHost host_{temp_.path()};
  testing::ScopedEnv ca_{"TAVRIN_ANPR_CA_BUNDLE", host_.ca_bundle().c_str()};
  VlmSources sources_;
};

TEST_F(VlmFiles, PresentFilesNeedNoRequest) {
  testing::write_file(sources_.model_dir / LLM_FILE, "weights");
  testing::write_file(sources_.model_dir / MMPROJ_FILE, "projector");
  // Downloads are allowed here, so the empty request list below shows that files already present
  // are enough.
  const VLMModelFiles files = ensure_models(std::nullopt, true, sources_);
  EXPECT_EQ(files.llm, (sources_.model_dir / LLM_FILE).string());
  EXPECT_EQ(files.mmproj, (sources_.model_dir / MMPROJ_FILE).string());
  // Comparing the dumped text also fixes the order of the keys, which comparing parsed values
  // might not show as plainly.
  EXPECT_EQ(nlohmann::ordered_json(files).dump(),
            nlohmann::ordered_json({{"llm", files.llm},
                                    {"mmproj", files.mmproj},
                                    {"dir", sources_.model_dir.string()},
                                    {"llm_file", "Qwen3VL-2B-Instruct-Q4_K_M.gguf"},
                                    {"mmproj_file", "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf"}})
                .dump());
  EXPECT_EQ(host_.requests(), std::vector<std::string>{});
}

TEST_F(VlmFiles, EmptyFilesCountAsMissingAndTheDeveloperDirectoryIsUsedInPlace) {
  testing::write_file(sources_.model_dir / LLM_FILE, "");
  sources_.dev_dir = temp_.path() / "dev";
  testing::write_file(sources_.dev_dir / LLM_FILE, "weights");
  testing::write_file(sources_.dev_dir / MMPROJ_FILE, "projector");
  const VLMModelFiles files = ensure_models(std::nullopt, false, sources_);
  EXPECT_EQ(files.llm, (sources_.dev_dir / LLM_FILE).string());
  EXPECT_EQ(files.mmproj, (sources_.dev_dir / MMPROJ_FILE).string());
  // The reported directory stays the model directory even though both files were found in the
  // developer directory.
  EXPECT_EQ(files.dir, sources_.model_dir.string());
  EXPECT_EQ(model_dir_listing(), std::vector<std::string>{LLM_FILE});  // nothing copied
  EXPECT_EQ(host_.requests(), std::vector<std::string>{});
}

TEST_F(VlmFiles, DownloadsOffFailsBeforeAnyDirectoryExists) {
  try {
    (void)ensure_models(std::nullopt, false, sources_);
    FAIL() << "no error";
  } catch (const FileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "Qwen3VL-2B-Instruct-Q4_K_M.gguf not found and downloads disabled");
  }
  // The refusal must come before the target directory is created, so a failed lookup leaves no
  // trace on disk.
  EXPECT_FALSE(fs::exists(sources_.model_dir));
  EXPECT_EQ(host_.requests(), std::vector<std::string>{});
}

TEST_F(VlmFiles, SourcesAreTriedInOrderAndTheCallersEndpointOnlyAfterTheMirror) {
  host_.serve(hub(LLM_FILE), TlsTestHost::status(500));
  host_.serve(mirror(LLM_FILE), TlsTestHost::redirect("/cdn/llm"));
  host_.serve("/cdn/llm", "weights");
  host_.serve(hub(MMPROJ_FILE), "projector");
  // The caller's endpoint is given but never appears in the requests, because the mirror had
  // already delivered the first file and the hub the second.
  const VLMModelFiles files = ensure_models(caller_endpoint(), true, sources_);
  EXPECT_EQ(testing::read_file(files.llm), "weights");
  EXPECT_EQ(testing::read_file(files.mmproj), "projector");
  // Each file starts again from the hub: its failure for the first file doesn't rule it out for
  // the second. The redirect is followed and recorded as a request of its own.
  EXPECT_EQ(host_.requests(),
            (std::vector<std::string>{hub(LLM_FILE), mirror(LLM_FILE), "/cdn/llm",
                                      hub(MMPROJ_FILE)}));
  EXPECT_EQ(model_dir_listing(), (std::vector<std::string>{LLM_FILE, MMPROJ_FILE}));
}

TEST_F(VlmFiles, EverySourceFailingNamesTheFileAndTheDirectory) {
  // With this file in place, all requests and the error concern the projector alone.
  testing::write_file(sources_.model_dir / LLM_FILE, "weights");
  host_.serve(hub(MMPROJ_FILE), TlsTestHost::status(404));
  // The connection breaks off partway through the body, so some bytes may arrive before the source
  // fails.
  host_.serve(mirror(MMPROJ_FILE), TlsTestHost::cut(std::string(100000, 'p')));
  host_.serve(caller(MMPROJ_FILE), TlsTestHost::status(500));
  host_.serve(base(MMPROJ_FILE), "");  // an empty body fails the check
  try {
    (void)ensure_models(caller_endpoint(), true, sources_);
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(std::string(error.what()),
              "could not obtain mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf; place it in " +
                  sources_.model_dir.string());
  }
  // This is the full order of sources: hub, mirror, the caller's endpoint, then the download base.
  // Each is tried once.
  EXPECT_EQ(host_.requests(), (std::vector<std::string>{hub(MMPROJ_FILE), mirror(MMPROJ_FILE),
                                                        caller(MMPROJ_FILE), base(MMPROJ_FILE)}));
  // Nothing partial or refused was left behind.
  EXPECT_EQ(model_dir_listing(), std::vector<std::string>{LLM_FILE});
}

TEST_F(VlmFiles, ADigestRefusesWrongBytesBeforeTheyArePlaced) {
  const std::string right = "the right projector";
  const std::string digest = [&] {
    Sha256 hash;
    hash.update(right);
    return hash.finish_hex();
  }();
  testing::write_file(sources_.model_dir / MMPROJ_FILE, "stale");  // fails the digest
  // The download itself succeeds, so only the digest can reject these bytes and move the search on
  // to the next source.
  host_.serve(hub(MMPROJ_FILE), "wrong bytes");
  sources_.mirror.clear();  // an empty setting skips the source
  host_.serve(base(MMPROJ_FILE), right);
  EXPECT_EQ(resolve_file(MMPROJ_FILE, digest, std::nullopt, true, sources_),
            (sources_.model_dir / MMPROJ_FILE).string());
  // The stale file was not empty and would pass without a digest. With one, it is replaced by the
  // verified download.
  EXPECT_EQ(testing::read_file(sources_.model_dir / MMPROJ_FILE), right);
  EXPECT_EQ(host_.requests(), (std::vector<std::string>{hub(MMPROJ_FILE), base(MMPROJ_FILE)}));
  EXPECT_EQ(model_dir_listing(), std::vector<std::string>{MMPROJ_FILE});
  EXPECT_FALSE(file_ok(sources_.model_dir / MMPROJ_FILE, std::string(64, 'A')));
}

TEST_F(VlmFiles, RemovalReportsTheBytesFreed) {
  // A missing directory isn't an error: the report is empty with 0 bytes freed, but still names
  // the directory.
  const auto none = remove_models(sources_);
  EXPECT_EQ(nlohmann::ordered_json(none).dump(),
            nlohmann::ordered_json(
                {{"removed", nlohmann::ordered_json::array()},
                 {"freed_bytes", 0},
                 {"dir", sources_.model_dir.string()}})
                .dump());
  testing::write_file(sources_.model_dir / "a", std::string(10, 'a'));
  testing::write_file(sources_.model_dir / "sub" / "b", std::string(20, 'b'));
  const auto report = remove_models(sources_);
  // The report lists the directory once, not each file, while the byte count includes
  // subdirectories: 10 + 20 = 30.
  EXPECT_EQ(report.removed, std::vector<std::string>{sources_.model_dir.string()});
  EXPECT_EQ(report.freed_bytes, 30u);
  EXPECT_FALSE(fs::exists(sources_.model_dir));
}

TEST_F(VlmFiles, RemovingALinkLeavesItsTargetAndFreesNothing) {
  testing::write_file(temp_.path() / "kept" / "file", "1234");
  fs::create_directory_symlink(temp_.path() / "kept", temp_.path() / "link");
  fs::create_directory(temp_.path() / "tree");
  testing::write_file(temp_.path() / "tree" / "own", "12");
  fs::create_symlink(temp_.path() / "kept" / "file", temp_.path() / "tree" / "file-link");
  fs::create_directory_symlink(temp_.path() / "kept", temp_.path() / "tree" / "dir-link");
  EXPECT_EQ(dir_size(temp_.path() / "link"), 0u);
  // Only the 2 bytes of "own" count. Following either link would add the 4 bytes of the kept file.
  EXPECT_EQ(dir_size(temp_.path() / "tree"), 2u);
  EXPECT_TRUE(rm_path(temp_.path() / "link"));
  // symlink_status looks at the link itself. A plain exists would follow it and could report false
  // for a link that is still there but broken.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_.path() / "link")));
  EXPECT_EQ(testing::read_file(temp_.path() / "kept" / "file"), "1234");
  // The result tells whether there was something to remove, so a second removal returns false.
  EXPECT_FALSE(rm_path(temp_.path() / "link"));
  EXPECT_EQ(dir_size(temp_.path() / "missing"), 0u);
}

TEST(VlmFilesSettings, AreReadOnceFromTheUsersHome) {
  testing::TempDir temp("vlm-settings");
  testing::ScopedEnv home("HOME", temp.path().c_str());
  // This variable is set to another place to show that the model directory follows HOME and
  // ignores it.
  testing::ScopedEnv anpr_home("TAVRIN_ANPR_HOME", (temp.path() / "elsewhere").c_str());
  testing::ScopedEnv dev("TAVRIN_VLM_DIR", "/dev-models");
  testing::ScopedEnv hub("HF_ENDPOINT", nullptr);
  testing::ScopedEnv mirror("TAVRIN_VLM_MIRROR", nullptr);
  // The first call in the process fixes the settings, so the environment must be ready by now, and
  // an earlier call anywhere in the same process would make these checks fail.
  const VlmSources& sources = vlm_sources();
  EXPECT_EQ(sources.model_dir, temp.path() / ".tavrin" / "models" / "vlm");
  EXPECT_EQ(sources.dev_dir, "/dev-models");
  EXPECT_EQ(sources.hub_endpoint, "https://huggingface.co");
  EXPECT_EQ(sources.mirror, "");
  testing::ScopedEnv later("TAVRIN_VLM_DIR", "/other");
  // The changed variable has no effect, since later calls return the settings already read.
  EXPECT_EQ(vlm_sources().dev_dir, "/dev-models");
}

}  // namespace
}  // namespace tavrin::mmc
