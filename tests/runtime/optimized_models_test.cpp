// Sessions built from a kept optimised graph give exactly what sessions built from the model
// give; a damaged kept graph is made again; a home that cannot be written costs nothing.
#include "runtime/optimized_models.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/onnx_runtime.hpp"
#include "runtime/single_output_session.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::onnxruntime {
namespace {

namespace fs = std::filesystem;

// The shipped 640 detector: large enough to be kept, with the convolutions the layout pass
// rewrites.
std::vector<std::byte> detector_bytes() {
  std::ifstream file(fs::path(TAVRIN_SOURCE_DIR) / "models" / "tavrin_anpr_d_v17_640p_fp32.dat",
                     std::ios::binary);
  const std::vector<char> chars((std::istreambuf_iterator<char>(file)), {});
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

std::vector<float> scores_of(const std::vector<std::byte>& model) {
  const SingleOutputSession session(model.data(), model.size(), {"CPUExecutionProvider"});
  constexpr std::array<std::int64_t, 4> shape = {1, 3, 640, 640};
  std::vector<float> input(3 * 640 * 640);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<float>((i * 7919) % 255) / 255.0F;  // any fixed picture
  }
  const Ort::Value output = session.run(input, shape);
  const auto count = output.GetTensorTypeAndShapeInfo().GetElementCount();
  const float* data = output.GetTensorData<float>();
  return {data, data + count};
}

std::vector<fs::path> kept_files() {
  std::vector<fs::path> files;
  if (!fs::exists(optimized_models_dir())) return files;
  for (const auto& entry : fs::directory_iterator(optimized_models_dir())) {
    files.push_back(entry.path());
  }
  return files;
}

class OptimizedModels : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TAVRIN_ANPR_HOME", home_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TAVRIN_ANPR_HOME"); }

  tavrin::testing::TempDir home_;
};

TEST_F(OptimizedModels, AKeptGraphGivesExactlyWhatTheModelGivesAndADamagedOneIsMadeAgain) {
  const auto model = detector_bytes();
  ASSERT_GE(model.size(), kSmallestCachedModel);
  const auto kept = OptimizedModel::of(model);
  ASSERT_TRUE(kept.has_value());

  const std::vector<float> built = scores_of(model);  // optimises and keeps the graph
  ASSERT_EQ(kept_files(), std::vector<fs::path>{kept->path()});
  EXPECT_EQ(scores_of(model), built);  // from the kept graph

  const auto whole = fs::file_size(kept->path());
  fs::resize_file(kept->path(), whole / 2);  // cut short, as by a full disk
  EXPECT_EQ(scores_of(model), built);
  EXPECT_EQ(kept_files(), std::vector<fs::path>{kept->path()}) << "no partial file is left";
  EXPECT_EQ(fs::file_size(kept->path()), whole);
  EXPECT_EQ(scores_of(model), built);
}

TEST_F(OptimizedModels, AHomeThatCannotBeWrittenOnlyCostsTheOptimisation) {
  if (::geteuid() == 0) {
    // root writes anywhere: a file where the folder should be stands in for a read-only home
    fs::create_directories(optimized_models_dir().parent_path());
    std::ofstream(optimized_models_dir()) << "not a folder";
  } else {
    fs::permissions(home_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  const auto model = detector_bytes();
  const std::vector<float> built = scores_of(model);
  EXPECT_FALSE(built.empty());
  EXPECT_FALSE(fs::is_directory(optimized_models_dir()));
  fs::permissions(home_.path(), fs::perms::owner_all);
}

TEST_F(OptimizedModels, SmallModelsAreNotKept) {
  const std::vector<std::byte> small(kSmallestCachedModel - 1);
  EXPECT_FALSE(OptimizedModel::of(small).has_value());
}

TEST_F(OptimizedModels, TheNameHoldsTheModelTheRuntimeAndTheProcessor) {
  auto model = detector_bytes();
  const auto name = OptimizedModel::of(model)->path().filename().string();
  EXPECT_EQ(name.rfind(".onnx"), name.size() - 5);
  EXPECT_NE(name.find("-ort" + runtime_version() + "-"), std::string::npos) << name;
  model.back() ^= std::byte{1};
  EXPECT_NE(OptimizedModel::of(model)->path().filename().string(), name);
}

}  // namespace
}  // namespace tavrin::onnxruntime
