// gpu-setup and gpu-info against the runtime shipped with the build: the CPU build already
// in place, a target this system cannot have, the full report, and the report of a tv-anpr
// copied alone where no runtime can be found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core/version.hpp>

#include "cli/cli_runner.hpp"
#include "core/version.hpp"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Covers three outcomes of gpu-setup: status 0 when the target is already in place, status 1 for a
// known target that this system cannot have, and status 2 for a word that is no target at all.
TEST(GpuSetup, TheShippedCpuBuildIsAlreadyInPlaceAndDirectMlIsRefused) {
  const CliSandbox sandbox;
  const EnvChanges home = {{"HOME", sandbox.home().string()}};
  const auto cpu = sandbox.run({"gpu-setup", "cpu"}, home);
  EXPECT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  EXPECT_THAT(cpu.out, HasSubstr("\nTavrin ANPR — GPU Setup (cpu)\n" + std::string(50, '=') +
                                 "\n\n📦 Currently installed:\n   onnxruntime 1.29.0\n"
                                 "\n✅ onnxruntime 1.29.0 already installed, no conflicts.\n"
                                 "\n🔍 Verifying...\n✅ CPUExecutionProvider is available!\n"
                                 "   Providers: CPUExecutionProvider\n"
                                 "\n✅ Done. Use --backend cpu to enable:\n"));
  // The success text alone would not show that nothing was installed; the absence of a runtime
  // folder under the sandbox home does.
  EXPECT_FALSE(std::filesystem::exists(sandbox.home() / "runtime"));

  const auto directml = sandbox.run({"gpu-setup", "directml"}, home);
  EXPECT_EQ(directml.status, 1);
  EXPECT_THAT(directml.out, HasSubstr("\n✗ onnxruntime-directml is Windows-only (detected: Linux). "
                                      "Run: tv-anpr gpu-setup cpu or cuda.\n"));
  // The refusal has to come before the list of installed packages, so a target that cannot work
  // ends the command early.
  EXPECT_THAT(directml.out, Not(HasSubstr("Currently installed")));

  // An unknown target is a usage error, so it is reported on standard error and names the
  // argument, unlike the refusal above, which goes to standard output.
  const auto wrong = sandbox.run({"gpu-setup", "tpu"}, home);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_THAT(wrong.err, HasSubstr("gpu_target"));
}

TEST(GpuInfo, ReportsTheShippedRuntime) {
  const CliSandbox sandbox;
  const auto result = sandbox.run({"gpu-info"}, {{"HOME", sandbox.home().string()}});
  EXPECT_EQ(result.status, 0);
  const std::string rule(40, '-');
  // The whole report is compared, so an added tip or heading fails the test. CV_VERSION is a
  // string literal joined to its neighbours by the compiler, while kVersion has to be added with
  // +.
  EXPECT_EQ(result.out, "Tavrin ANPR System Information\n" + std::string(50, '=') +
                            "\n\n📦 Package Version: " + kVersion + "\n\n📊 Image Backend:\n" + rule +
                            "\nOpenCV: " CV_VERSION "\n\n🚀 Model Backend Support (V17):\n" +
                            rule +
                            "\n✅ CPU (ONNX Runtime 1.29.0)\n"
                            "❌ CUDA (Not available)\n"
                            "⚠️  DirectML (Windows only)\n"
                            "❌ TensorRT (Not available)\n"
                            "\n📋 Summary:\n" +
                            rule + "\nBackends ready: cpu\n");  // no tip, no heading for tips
}

TEST(GpuInfo, ACopyWithoutRuntimeReportsItMissing) {
  const CliSandbox sandbox;
  // The copy gets a folder of its own, so no runtime library lies beside it.
  const auto lone = sandbox.work() / "alone" / "tv-anpr";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(TV_ANPR_BINARY, lone);
  const std::vector<std::string> argv = {lone.string(), "gpu-info"};
  // The process is started directly because the sandbox's run takes arguments but no program path.
  // Both home variables point into the sandbox, which keeps a runtime in the real home out of the
  // search.
  ChildProcess process(
      argv, sandbox.work(),
      {{"TAVRIN_ANPR_HOME", sandbox.home().string()}, {"HOME", sandbox.home().string()}});
  const auto result = process.finish();
  EXPECT_EQ(result.status, 0) << result.err;
  // The leading "-\n" is the end of the dashed rule, which pins the CPU line as the first row
  // under its heading.
  EXPECT_THAT(result.out, HasSubstr("-\n❌ CPU (ONNX Runtime not installed)\n"
                                    "❌ CUDA (Cannot check)\n⚠️  DirectML (Windows only)\n"
                                    "❌ TensorRT (Cannot check)\n"));
  EXPECT_THAT(result.out, HasSubstr("⚠️  No backends available - install onnxruntime\n"
                                    "\n💡 Tips:\n• Install onnxruntime: tv-anpr gpu-setup cpu\n"));
}

}  // namespace
}  // namespace tavrin::testing
