/*
 * Checks that model names are split and refused on their exact text, with no store or model file
 * set up.
 */
#include "recognition/detector_factory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/scoped_env.hpp"

namespace tavrin {
namespace {

using testing::ScopedEnv;

TEST(DetectorFactory, RefusesModelNamesItDoesNotServeWithTheNameAsPassed) {
  // Verbose output is switched on so that the check for silence means something; with it off, a
  // late refusal would look just as quiet.
  const ScopedEnv verbose("TAVRIN_VERBOSE", "1");
  for (const std::string name : {"640P_FP32", "v17_1080p_fp32", "v17_v17_640p_fp32",
                                 "V17_640p_fp32", "640p_fp16", "640p_fp32.dat", "", "v17_"}) {
    ::testing::internal::CaptureStdout();
    try {
      (void)tv_anpr_detector_v17(name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), "Invalid model: " + name);
    }
    // Refused before anything is printed or loaded.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
  }
}

TEST(ParseV17ModelString, SplitsResolutionAndPrecision) {
  using tavrin_anpr_d_v17::detail::parse_v17_model_string;
  using Parts = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(parse_v17_model_string("640p_fp32"), (Parts{"640p", "fp32"}));
  EXPECT_EQ(parse_v17_model_string("v17_320p_fp32"), (Parts{"320p", "fp32"}));
  // Only one prefix is dropped, which leaves three parts: v17, 640p and fp32. Anything but exactly
  // two parts gives a pair of empty values, as the next two cases show for one part and for three.
  EXPECT_EQ(parse_v17_model_string("v17_v17_640p_fp32"), (Parts{}));
  EXPECT_EQ(parse_v17_model_string("640p"), (Parts{}));
  EXPECT_EQ(parse_v17_model_string("a_b_c"), (Parts{}));
}

}  // namespace
}  // namespace tavrin
