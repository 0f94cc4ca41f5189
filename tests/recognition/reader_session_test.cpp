/*
 * Checks the layer that runs the model. One test covers how a backend setting and the list of
 * available providers become a provider order. Another loads a small model from bytes, runs three
 * images in one call and looks up the best class of chosen steps in the returned flat scores. The
 * last feeds bytes that are no model.
 */
#include "recognition/reader_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/onnx_runtime.hpp"

namespace tavrin::reader {
namespace {

std::vector<std::byte> model_bytes(const std::string& name) {
  // Binary mode keeps platforms that translate line endings from altering the model.
  std::ifstream in(std::string(TAVRIN_FIXTURE_DIR) + "/reader/" + name, std::ios::binary);
  const std::vector<char> chars{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

// Scores lie image by image, then step by step. With 6 steps and 18 classes, image 1, step 0
// starts at (1 * 6 + 0) * 18 = 108.
std::size_t argmax(const ScoreTensor& scores, std::size_t image, std::size_t step) {
  const auto row = scores.values.begin() +
                   static_cast<std::ptrdiff_t>((image * scores.steps + step) * scores.classes);
  return static_cast<std::size_t>(
      std::max_element(row, row + static_cast<std::ptrdiff_t>(scores.classes)) - row);
}

TEST(ReaderSession, ProviderOrderFollowsTheBackendSetting) {
  const std::vector<std::string> all = {"CUDAExecutionProvider", "DmlExecutionProvider",
                                        "CPUExecutionProvider"};
  const std::vector<std::string> dml_only = {"DmlExecutionProvider", "CPUExecutionProvider"};
  const std::vector<std::string> cpu_only = {"CPUExecutionProvider"};
  using Order = std::vector<std::string>;
  EXPECT_EQ(reader_provider_order("cpu", all), Order{"CPUExecutionProvider"});
  EXPECT_EQ(reader_provider_order("dml", all),
            (Order{"DmlExecutionProvider", "CPUExecutionProvider"}));
  EXPECT_EQ(reader_provider_order("auto", all), all);
  EXPECT_EQ(reader_provider_order(std::nullopt, all), all);
  EXPECT_EQ(reader_provider_order("DML", all), all);  // case-sensitive: automatic choice
  // A backend that is not available is no error: the order falls back to what is there.
  EXPECT_EQ(reader_provider_order("cuda", dml_only), dml_only);
  EXPECT_EQ(reader_provider_order("dml", cpu_only), cpu_only);
  EXPECT_EQ(reader_provider_order("trt", cpu_only), cpu_only);
}

TEST(ReaderSession, RunsTheWholeBatchAtOnce) {
  const auto bytes = model_bytes("reader_echo.onnx");
  const ReaderSession session(bytes,
                              reader_provider_order("auto", onnxruntime::available_providers()));
  EXPECT_EQ(session.first_provider(), "CPUExecutionProvider");

  const std::size_t plane = 16 * 48;
  std::vector<float> input(3 * 3 * plane, 0.0F);
  // The input is planar: plane number = image * 3 + channel, with red first. Plane 0 is therefore
  // red of image 0, and plane 5 is blue of image 1.
  std::fill_n(input.begin() + 0 * plane, plane, 1.0F);                               // image 0: red
  std::fill_n(input.begin() + static_cast<std::ptrdiff_t>(5 * plane), plane, 1.0F);  // 1: blue
  const ScoreTensor scores = session.run(input, {3, 3, 16, 48});
  // An ASSERT, since the lookups below index into the values by image and would read past the end
  // of a smaller result.
  ASSERT_EQ(scores.images, 3U);
  EXPECT_EQ(scores.steps, 6U);
  EXPECT_EQ(scores.classes, 18U);
  EXPECT_EQ(argmax(scores, 0, 0), 8U);   // "R"
  EXPECT_EQ(argmax(scores, 1, 0), 10U);  // "BL"
  EXPECT_EQ(argmax(scores, 2, 0), 2U);   // black: nothing
  for (std::size_t image = 0; image < 3; ++image) {
    EXPECT_EQ(argmax(scores, image, 1), 11U);  // "3": the batch size of the run
  }
}

TEST(ReaderSession, RefusesBytesThatAreNoModel) {
  const std::vector<std::byte> junk(64, std::byte{0x5a});
  // The runtime's own exception comes through at this level; the reader built on top reports such
  // a model as "Load failed (rv17)".
  EXPECT_THROW(ReaderSession(junk, {"CPUExecutionProvider"}), Ort::Exception);
}

}  // namespace
}  // namespace tavrin::reader
