// The local branch of the back-end with the library's own recogniser: attached to a server
// that runs, owning the fake llama-server child until the back-end is released, and a
// recogniser that cannot be built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "server/state/mmc_management.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "support/fake_llama_child.hpp"

namespace tavrin::server {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;
using testing::CapturedLog;

// Builds the local back-end through init_mmc with a server address, with model paths, or with
// neither, and checks the state, the log and any child process that results. The fake child
// records its events, which shows whether a process was started and with which arguments.
// Tear-down calls release_mmc before it resets the state, so a child left by a test is ended
// through the back-end that owns it.
constexpr const char* kLoading = "info: Loading local MMC model (Qwen3-VL)... this may take a moment";

class ModelManagementLocal : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_server_state(); }
  void TearDown() override {
    release_mmc();
    testing::reset_server_state();
  }

  static ServerConfig local(const Json& settings) {
    return ServerConfig{{"mmc", {{"backend", "local"}, {"local", settings}}}};
  }

  testing::FakeLlamaChild fake_;
  testing::ScopedEnv program_{"TAVRIN_LLAMA_SERVER", FAKE_LLAMA_SERVER};
  // Declared after fake_ because it takes its value from it. It also keeps the search for model
  // files out of the real home folder.
  testing::ScopedEnv home_{"HOME", fake_.llm().parent_path().c_str()};
};

TEST_F(ModelManagementLocal, AttachesToAServerThatRuns) {
  const CapturedLog log;
  init_mmc(local({{"server_url", "http://127.0.0.1:1/"}}));
  ASSERT_NE(state().mmc.load(), nullptr);
  // The trailing slash of the configured address is dropped.
  EXPECT_EQ(state().mmc.load()->server_url(), "http://127.0.0.1:1");
  EXPECT_EQ(state().mmc_backend.get(), "local");
  EXPECT_THAT(log.lines(),
              ElementsAre(kLoading, "success: MMC local (on-device VLM) enrichment enabled"));
  // No recorded event means that no child was started when an address was given.
  EXPECT_TRUE(fake_.events().empty());
}

TEST_F(ModelManagementLocal, OwnsItsServerUntilReleased) {
  init_mmc(local({{"model_path", fake_.llm().string()},
                  {"mmproj_path", fake_.mmproj().string()},
                  {"n_gpu_layers", 0},
                  {"ctx", 1024}}));
  ASSERT_NE(state().mmc.load(), nullptr);
  const auto argv = fake_.first("argv");
  // The count is asserted before any indexing, because reading past the end of a const JSON array
  // is undefined. Positions 6 and 8 then hold the configured n_gpu_layers and ctx as text.
  ASSERT_EQ(argv.size(), 15u);
  EXPECT_EQ(argv[6], "0");
  EXPECT_EQ(argv[8], "1024");
  // The process id is taken before the release, so the same process can be checked both while the
  // back-end holds it and afterwards.
  const int pid = fake_.first("pid").get<int>();
  EXPECT_TRUE(testing::process_alive(pid));
  release_mmc();
  EXPECT_EQ(state().mmc.load(), nullptr);
  EXPECT_TRUE(testing::process_ends(pid));
}

TEST_F(ModelManagementLocal, AFailedBuildIsLoggedAndLeavesNoBackEnd) {
  // A fresh home holds no model files, and downloads are off.
  const CapturedLog log;
  init_mmc(local({{"allow_download", false}}));
  EXPECT_EQ(state().mmc.load(), nullptr);
  EXPECT_THAT(log.lines(), ElementsAre(kLoading,
                                       "error: Local MMC init failed: "
                                       "Qwen3VL-2B-Instruct-Q4_K_M.gguf not found and downloads "
                                       "disabled"));
}

}  // namespace
}  // namespace tavrin::server
