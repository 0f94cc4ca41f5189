// Loading models and building back-ends into the server state, with the recognition
// providers replaced by fakes.
#include "server/state/model_management.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "server/state/mmc_management.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;
using testing::CapturedLog;
using testing::ClosableBackend;
using testing::FixedDetector;
using testing::RegionEchoReader;
using testing::v17_models;

// Passes configurations to init_models and init_mmc and checks what they leave in the shared state
// and the log. The fixture installs three fake factories, which record their calls or settings, so
// a test can tell which were asked, in which order and with what. Models load in the order
// detector, reader, back-end: a failure in the first two makes init_models return false, while a
// bad back-end section does not. The factories read the failure flags when they run, so a test
// sets them before the call it wants to fail.
ServerConfig config_with(Json models, Json mmc = Json::object()) {
  ServerConfig config = {{"models", std::move(models)}};
  // With no mmc argument the section is left out altogether, rather than being present and empty.
  if (!mmc.empty()) config["mmc"] = std::move(mmc);
  return config;
}

const Json kMmcOff = {{"enabled", false}};

class ModelManagement : public ::testing::Test {
 protected:
  // The factories capture this fixture and are installed after the reset, so that each test starts
  // with its own fakes and empty records.
  void SetUp() override {
    testing::reset_server_state();
    RecognitionProviders providers;
    providers.detector = [this](const std::string& model, const std::optional<std::string>& backend,
                                double conf, double iou) {
      const std::lock_guard lock(mutex_);
      // The numbers are cut to a fixed length to make the record readable: 0.4 prints as 0.400000
      // and becomes 0.40, and 0.5 becomes 0.5. The call is recorded before the failure flag is
      // looked at, so a failing load is listed too.
      calls_.push_back("detector " + model + " " + backend.value_or("None") + " " +
                       std::to_string(conf).substr(0, 4) + " " + std::to_string(iou).substr(0, 3));
      if (fail_detector_) throw RuntimeError("Model load failed (dv17)");
      return std::make_shared<const FixedDetector>(std::vector<PipelineDetection>{});
    };
    providers.reader = [this](const std::string& model, const std::string& region,
                              const std::optional<std::string>& backend) {
      const std::lock_guard lock(mutex_);
      calls_.push_back("reader " + model + " " + region + " " + backend.value_or("None"));
      if (fail_reader_) throw RuntimeError("Load failed (rv17)");
      // The first reader serves only to resolve the region's name and to make the reader that is
      // returned, so a request for kr gives a reader whose region is korea.
      auto probe = std::make_shared<const RegionEchoReader>("univ");
      return std::shared_ptr<const RegionReader>(probe->with_region(probe->resolve_region(region)));
    };
    providers.local_mmc = [this](const LocalMMCSettings& settings) {
      // The wait comes before the lock. Inside it, two builds started together would take turns
      // here and overlap far less.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a start takes a while
      const std::lock_guard lock(mutex_);
      local_settings_.push_back(settings);
      // made_ keeps its own reference, so a test can still count the closes of a back-end that the
      // state has dropped.
      made_.push_back(std::make_shared<ClosableBackend>(close_throws_));
      return made_.back();
    };
    recognition_providers().set(providers);
  }
  void TearDown() override { testing::reset_server_state(); }

  std::vector<std::string> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<LocalMMCSettings> local_settings_;
  std::vector<std::shared_ptr<ClosableBackend>> made_;
  bool close_throws_ = false;
  bool fail_detector_ = false;
  bool fail_reader_ = false;
};

TEST_F(ModelManagement, LoadsBothModelsThenTheBackend) {
  const testing::ScopedEnv user("TAVRIN_MMC_USER_ID", "fleet-7");
  const testing::ScopedEnv signature("TAVRIN_MMC_SIGNATURE", nullptr);
  const CapturedLog log;
  EXPECT_TRUE(init_models(config_with(v17_models(), {{"backend", "LOCAL"}})));
  // A single list holds the calls of both factories, so this checks their order as well as their
  // arguments.
  EXPECT_THAT(calls(), ElementsAre("detector 640p_fp32 cpu 0.40 0.5", "reader fp32 kr cpu"));
  EXPECT_NE(state().detector.load(), nullptr);
  EXPECT_EQ(state().ocr.load()->current_region(), "korea");
  // The default region keeps the configured spelling, kr, while the reader reports the resolved
  // name, korea.
  EXPECT_EQ(state().default_region.get(), "kr");
  EXPECT_NE(state().mmc.load(), nullptr);
  EXPECT_EQ(state().mmc_user_id.get(), "fleet-7");  // the account, from the environment only
  EXPECT_EQ(state().mmc_signature.get(), "");
  EXPECT_THAT(log.lines(),
              ElementsAre("info: Loading detector v17 (640p_fp32, backend=cpu)...",
                          "info: Loading OCR v17 (fp32, region=kr, backend=cpu)...",
                          "success: Models loaded successfully!",
                          "info: Loading local MMC model (Qwen3-VL)... this may take a moment",
                          "success: MMC local (on-device VLM) enrichment enabled"));
}

TEST_F(ModelManagement, OlderVersionsAreRefusedBeforeAnyFactory) {
  struct Case {
    const char* detector;
    const char* ocr;
  };
  // The version must match exactly, in lower case, and one wrong version is enough to refuse both
  // models: V17 with v17 fails, and so does v17 with v16.
  for (const Case& c : {Case{"V17", "v17"}, Case{"v17", "v16"}}) {
    Json models = v17_models();
    models["detector_version"] = c.detector;
    models["ocr_version"] = c.ocr;
    const CapturedLog log;
    EXPECT_FALSE(init_models(config_with(models)));
    EXPECT_EQ(log.lines().back(), std::string("error: Failed to load models: Removed in "
                                              "tavrin-anpr 4.0: ") +
                                      c.detector + "/" + c.ocr +
                                      " models. Set detector_version and ocr_version to v17.");
  }
  // The versions are checked first, so a refused configuration never reaches a factory and leaves
  // no detector in the state.
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_EQ(state().detector.load(), nullptr);
}

TEST_F(ModelManagement, MissingSettingsBeforeAndInsideTheLoad) {
  Json models = v17_models();
  // A missing region or models section is found before the load begins, so the KeyError reaches
  // the caller and nothing is logged. A missing confidence, further down, is found inside the
  // load, where it turns into a log line and a false result.
  models.erase("region");
  {
    const CapturedLog log;
    EXPECT_THROW(init_models(config_with(models)), KeyError);
    EXPECT_THROW(init_models(ServerConfig::object()), KeyError);
    EXPECT_THAT(log.lines(), IsEmpty());
  }
  models = v17_models();
  models.erase("confidence");
  const CapturedLog log;
  EXPECT_FALSE(init_models(config_with(models)));
  EXPECT_EQ(log.lines().back(), "error: Failed to load models: 'confidence'");
}

TEST_F(ModelManagement, FailingReaderKeepsTheNewDetector) {
  fail_reader_ = true;
  const CapturedLog log;
  EXPECT_FALSE(init_models(config_with(v17_models(), kMmcOff)));
  // The detector is stored as soon as it is built and is not taken back when the reader fails.
  // After a false result the state can therefore hold a detector without a reader.
  EXPECT_NE(state().detector.load(), nullptr);
  EXPECT_EQ(state().ocr.load(), nullptr);
  EXPECT_EQ(log.lines().back(), "error: Failed to load models: Load failed (rv17)");
}

TEST_F(ModelManagement, BackendNameChoosesTheBranch) {
  struct Case {
    Json backend;
    const char* recorded;
    bool local;
  };
  // Case is ignored but spaces are not trimmed: " local" is recorded as it stands and does not
  // take the local branch. An empty or null name counts as cloud.
  const std::vector<Case> cases = {{"LOCAL", "local", true},
                                   {" local", " local", false},
                                   {"", "cloud", false},
                                   {nullptr, "cloud", false},
                                   {"Cloud", "cloud", false}};
  for (const Case& c : cases) {
    const CapturedLog log;
    init_mmc(ServerConfig{{"mmc", {{"backend", c.backend}}}});
    EXPECT_EQ(state().mmc_backend.get(), c.recorded) << c.backend;
    // find() == 0 is true only when the last line begins with the local success message, so this
    // tells which branch ran.
    EXPECT_EQ(log.lines().back().find("success: MMC local") == 0, c.local) << c.backend;
  }
}

TEST_F(ModelManagement, LocalSettingsAndTheUnavailableModule) {
  init_mmc(
      ServerConfig{{"mmc",
                    {{"backend", "local"},
                     {"local", {{"model_path", ""}, {"allow_download", false}, {"ctx", 2048}}}}}});
  // Asserted before the entries are read, as indexing an empty vector is undefined.
  ASSERT_EQ(local_settings_.size(), 1U);
  // An empty path is treated as not given. n_gpu_layers is absent from the section, so 99 is the
  // default, while ctx and allow_download come from the configuration.
  EXPECT_EQ(local_settings_[0].model_path, std::nullopt);
  EXPECT_EQ(local_settings_[0].n_gpu_layers, 99);
  EXPECT_EQ(local_settings_[0].ctx, 2048);
  EXPECT_FALSE(local_settings_[0].allow_download);

  auto providers = recognition_providers().get();
  // An empty factory is how the providers say that the local module is not there.
  providers.local_mmc = nullptr;
  recognition_providers().set(providers);
  const CapturedLog log;
  init_mmc(ServerConfig{{"mmc", {{"backend", "local"}}}});
  EXPECT_THAT(log.lines(), ElementsAre("error: Local MMC init failed: local MMC module unavailable "
                                       "(run: tv-anpr mmc-setup)"));
  // The back-end from the first init_mmc is gone although the second failed, and the recorded name
  // is still the one asked for.
  EXPECT_EQ(state().mmc.load(), nullptr);
  EXPECT_EQ(state().mmc_backend.get(), "local");
}

TEST_F(ModelManagement, DisabledOrMalformedSectionLeavesNoBackend) {
  // Starts with a working back-end, so the checks below can show that disabling the section
  // removes it.
  init_mmc(ServerConfig{{"mmc", {{"backend", "local"}}}});
  ASSERT_NE(state().mmc.load(), nullptr);
  {
    const CapturedLog log;
    init_mmc(ServerConfig{{"mmc", {{"enabled", false}, {"backend", "cloud"}}}});
    EXPECT_THAT(log.lines(), ElementsAre("info: MMC disabled by config"));
    EXPECT_EQ(state().mmc.load(), nullptr);
    EXPECT_EQ(made_[0]->closes, 1);                 // the previous one was closed
    EXPECT_EQ(state().mmc_backend.get(), "local");  // unchanged
  }
  // A malformed section costs the back-end, not the models that loaded.
  const CapturedLog log;
  EXPECT_TRUE(init_models(config_with(v17_models(), {{"backend", 5}})));
  EXPECT_NE(state().ocr.load(), nullptr);
  EXPECT_EQ(log.lines().back(), "error: MMC init failed: mmc.backend must be text");
}

TEST_F(ModelManagement, ReleaseClosesAndDropsEvenWhenCloseFails) {
  // Set before init_mmc, because the factory passes the flag to the back-end when it makes it.
  close_throws_ = true;
  init_mmc(ServerConfig{{"mmc", {{"backend", "local"}}}});
  // release_mmc must not let the exception from close() out, and it must still empty the state;
  // otherwise a failed close would leave a closed back-end in use.
  release_mmc();
  EXPECT_EQ(made_.at(0)->closes, 1);
  EXPECT_EQ(state().mmc.load(), nullptr);
  release_mmc();  // nothing left: nothing happens
  EXPECT_EQ(made_.at(0)->closes, 1);
}

// Two switches at once: the one that lands last stays, the other is closed, never leaked
// (a local back-end left open would keep its model server running).
TEST_F(ModelManagement, ConcurrentBackendBuildsCloseTheLoser) {
  const ServerConfig local{{"mmc", {{"backend", "local"}}}};
  std::thread first([&] { init_mmc(local); });
  std::thread second([&] { init_mmc(local); });
  // Both threads are joined before made_ is read, since the test reads it without the mutex.
  first.join();
  second.join();
  ASSERT_EQ(made_.size(), 2U);
  const auto kept = state().mmc.load();
  // Either thread may land last, so the loser is found by comparing with the back-end in the
  // state, not by the order of making.
  const auto& loser = made_[0] == kept ? made_[1] : made_[0];
  EXPECT_TRUE(made_[0] == kept || made_[1] == kept);
  EXPECT_EQ(loser->closes, 1);
  // The cast is valid because this fixture's factory makes nothing but ClosableBackend. The count
  // of 0 shows that the back-end still in use was not closed along with the other.
  EXPECT_EQ(std::static_pointer_cast<ClosableBackend>(kept)->closes, 0);
}

}  // namespace
}  // namespace tavrin::server
