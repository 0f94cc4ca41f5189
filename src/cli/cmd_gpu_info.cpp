/*
 * Prints a report on the program's versions and on the execution back-ends that ONNX Runtime
 * offers. Four report functions run in turn; each prints its own lines and sets its flag in a
 * shared Readiness. The summary and part of the tips are then derived from these flags, so they
 * must come after the reports. Standard exceptions during a check become a line of the report, and
 * the remaining checks still run.
 */
#include "cli/cmd_gpu_info.hpp"

#include <algorithm>
#include <array>
#include <opencv2/core/utility.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runtime_probe.hpp"
#include "core/version.hpp"
#include "runtime/onnx_runtime.hpp"

namespace tavrin::cli {
namespace {

namespace ort = onnxruntime;

bool offers(const std::vector<std::string>& providers, const char* name) {
  return std::find(providers.begin(), providers.end(), name) != providers.end();
}

// A flag stays false unless its check succeeds, so a failed check and an absent back-end look the
// same to the summary.
struct Readiness {
  bool cpu = false;
  bool cuda = false;
  bool directml = false;
  bool tensorrt = false;
};

// CPU support is judged by whether the runtime library loads at all; the provider list is not
// consulted.
void report_cpu(Readiness& ready, std::ostream& out) {
  try {
    ort::ensure_loaded();
  } catch (const std::exception&) {
    out << "❌ CPU (ONNX Runtime not installed)\n";
    return;
  }
  ready.cpu = true;
  const auto version = ort::runtime_version();
  out << "✅ CPU (ONNX Runtime" << (version.empty() ? "" : " " + version) << ")\n";
}

void report_cuda(Readiness& ready, std::ostream& out) {
  try {
    // Readiness follows the provider names the runtime lists; no model is run to confirm it.
    if (!offers(ort::available_providers(), "CUDAExecutionProvider")) {
      out << "❌ CUDA (Not available)\n";
      return;
    }
    ready.cuda = true;
    out << "✅ CUDA" << cuda_version_text() << " (GPU acceleration available)\n";
  } catch (const std::exception&) {
    out << "❌ CUDA (Cannot check)\n";
  }
}

void report_directml(Readiness& ready, const std::string& system, std::ostream& out) {
  try {
    // Other systems are answered before the provider query, so a runtime that cannot load does not
    // matter there.
    if (system != "Windows") {
      out << "⚠️  DirectML (Windows only)\n";
      return;
    }
    if (offers(ort::available_providers(), "DmlExecutionProvider")) {
      ready.directml = true;
      out << "✅ DirectML (Windows GPU acceleration)\n";
    } else {
      out << "❌ DirectML (Not available on Windows)\n";
    }
  } catch (const std::exception&) {
    out << "❌ DirectML (Cannot check)\n";
  }
}

void report_tensorrt(Readiness& ready, std::ostream& out) {
  try {
    // Both values are fetched before anything is printed, so an exception from either leaves just
    // the "Cannot check" line. The version is needed even when the provider is not offered, to
    // detect an installed TensorRT that the runtime does not list.
    const bool offered = offers(ort::available_providers(), "TensorrtExecutionProvider");
    const auto version = tensorrt_version_text();
    if (offered) {
      ready.tensorrt = true;
      // An empty version also drops its space, giving "TensorRT (NVIDIA optimization)".
      out << "✅ TensorRT " << (version.empty() ? "" : version + " ") << "(NVIDIA optimization)\n";
      return;
    }
    out << "❌ TensorRT (Not available)\n";
    if (!version.empty()) {
      out << "   ⚠️  TensorRT " << version << " installed but not in ONNX Runtime\n"
          << "   💡 Install: tv-anpr gpu-setup cuda\n";
    }
  } catch (const std::exception&) {
    out << "❌ TensorRT (Cannot check)\n";
  }
}

}  // namespace

void cmd_gpu_info(std::ostream& out) {
  const std::string rule(40, '-');
  out << "Tavrin ANPR System Information\n" << std::string(50, '=') << "\n";
  out << "\n📦 Package Version: " << kVersion << "\n";
  out << "\n📊 Image Backend:\n" << rule << "\n";
  const auto opencv = cv::getVersionString();
  out << "OpenCV: " << (opencv.empty() ? "installed" : opencv) << "\n";
  out << "\n🚀 Model Backend Support (V17):\n" << rule << "\n";

  const auto system = system_name();
  Readiness ready;
  report_cpu(ready, out);
  report_cuda(ready, out);
  report_directml(ready, system, out);
  report_tensorrt(ready, out);

  out << "\n📋 Summary:\n" << rule << "\n";
  std::string listed;
  // The array fixes the order of the summary, whatever the order of the reports.
  const std::array<std::pair<const char*, bool>, 4> keys = {{{"cpu", ready.cpu},
                                                             {"cuda", ready.cuda},
                                                             {"directml", ready.directml},
                                                             {"tensorrt", ready.tensorrt}}};
  for (const auto& [key, is_ready] : keys) {
    // The separator goes in front of later entries only: cpu and cuda give "cpu, cuda".
    if (is_ready) listed += (listed.empty() ? "" : ", ") + std::string(key);
  }
  if (listed.empty()) {
    out << "⚠️  No backends available - install onnxruntime\n";
  } else {
    out << "Backends ready: " << listed << "\n";
  }
  // The heading only stands above tips that follow it.
  std::ostringstream tips;
  if (!ready.cpu) tips << "• Install onnxruntime: tv-anpr gpu-setup cpu\n";
  // An empty message means no conflict; otherwise `fix` is the target word that completes the
  // suggested command.
  if (const auto [message, fix] = detect_ort_conflict(); !message.empty()) {
    tips << "⚠️  " << message << "\n   Fix: tv-anpr gpu-setup " << fix << "\n";
  }
  if (system == "Windows" && !ready.directml) {
    tips << "• For DirectML: tv-anpr gpu-setup directml\n";
  }
  if (!tips.str().empty()) out << "\n💡 Tips:\n" << tips.str();
}

}  // namespace tavrin::cli
