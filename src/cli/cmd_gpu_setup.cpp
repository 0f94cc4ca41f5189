/*
 * Switches the active ONNX Runtime build to the one for a given target. The new build is filled
 * into a staging folder, probed there, and activated only if the probe succeeds; the other known
 * builds are removed after that. Failures before activation therefore leave the previous build in
 * force. After a removal the activated build is checked again, and a failure there deactivates the
 * builds. A closing check reports the available providers without affecting the result.
 */
#include "cli/cmd_gpu_setup.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "cli/runtime_probe.hpp"
#include "core/captured_output.hpp"
#include "core/errors.hpp"
#include "runtime/build_store.hpp"
#include "runtime/runtime_builds.hpp"
#include "runtime/runtime_catalog.hpp"
#include "runtime/runtime_package.hpp"

namespace tavrin::cli {
namespace {

namespace ort = onnxruntime;

constexpr std::string_view kCpuBuild = "onnxruntime";
// Builds that count as conflicting when they are installed next to the chosen one.
constexpr std::array<std::string_view, 3> kKnownBuilds = {"onnxruntime", "onnxruntime-gpu",
                                                          "onnxruntime-directml"};

// What a target word stands for: the build to install, the execution provider to look for
// afterwards, and the value to pass to --backend.
struct Target {
  std::string distribution;
  std::string provider;
  std::string backend;
};

// "gpu" is a synonym for "cuda" and yields the backend "cuda". Any word not tested here gets the
// CPU build, so the choices must be restricted before this call, as the command-line parser does.
Target target_of(const std::string& target) {
  if (target == "cuda" || target == "gpu") {
    return {"onnxruntime-gpu", "CUDAExecutionProvider", "cuda"};
  }
  if (target == "directml") return {"onnxruntime-directml", "DmlExecutionProvider", "directml"};
  return {"onnxruntime", "CPUExecutionProvider", "cpu"};
}

// From "VERSION:1.2.3\n" the text starts at 8 and the newline is at 13, so five characters,
// "1.2.3", are taken. Without a newline the length is still large enough for substr to take the
// rest. A missing marker gives an empty string.
std::string version_of(const std::string& probe_output) {
  constexpr std::string_view kMarker = "VERSION:";
  const auto at = probe_output.find(kMarker);
  if (at == std::string::npos) return {};
  const auto start = at + kMarker.size();
  return trimmed(probe_output.substr(start, probe_output.find('\n', start) - start));
}

// A staging folder that is removed unless it became the active build, so that a failure
// or an escaping error leaves the previous build in force.
class Staging {
 public:
  explicit Staging(const std::string& name) : path_(ort::fresh_staging_folder(name)) {}
  ~Staging() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, and a path that no longer exists
    // is not an error for remove_all.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other object still needs
  // it.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Step 1 for one build: fills the staging folder; throws with the reason on failure.
void stage_build(const std::string& distribution, const ort::RuntimeCatalog& catalog,
                 const std::filesystem::path& staging, std::ostream& out) {
  // The CPU build needs no download: the library shipped with the program is copied and recorded
  // with the source "shipped".
  if (distribution == kCpuBuild) {
    const auto shipped = ort::shipped_library_path();
    out << "  → copy " << shipped.string() << " " << staging.string() << "\n";
    std::filesystem::copy_file(shipped, staging / ort::kCoreLibraryName);
    ort::write_build_record(staging, distribution, catalog.runtime_version, "shipped");
    return;
  }
  const auto packages = catalog.builds.find(distribution);
  if (packages == catalog.builds.end()) {
    throw RuntimeError(distribution + " is not in the runtime catalogue");
  }
  // Lies inside the staging folder, so the Staging object also clears the downloads away if a
  // later step throws.
  const auto work = staging / ".work";
  std::filesystem::create_directories(work);
  std::string source;
  std::vector<std::filesystem::path> files;
  // Every package is checked before any of them is unpacked.
  for (const auto& package : packages->second) {
    files.push_back(ort::fetch_package(package, work, out));
    ort::check_package(files.back(), package);
    // Two packages a and b give "npm a@1, b@2"; the build record keeps this as the source.
    source += (source.empty() ? "npm " : ", ") + package.name + "@" + package.version;
  }
  for (const auto& file : files) ort::unpack_libraries(file, work, staging);
  // Keeps the downloads out of the finished build. This overload throws, so a failed cleanup makes
  // the whole staging step fail.
  std::filesystem::remove_all(work);
  ort::write_build_record(staging, distribution, catalog.runtime_version, source);
}

// Reports only: it returns nothing, so a provider missing from the list does not change the result
// of cmd_gpu_setup.
void verify_provider(const std::string& target, std::ostream& out) {
  out << "\n🔍 Verifying...\n";
  const auto outcome = run_runtime_probe(loaded_build_dir());
  const auto providers = providers_of(outcome.out);
  // With no provider names to compare, shows at most 160 characters of the probe's last error line
  // and skips the usage hints.
  if (providers.empty()) {
    out << "✗ Cannot read providers after install\n";
    if (const auto line = last_line(outcome.err); !line.empty()) {
      out << "   " << line.substr(0, 160) << "\n";
    }
    return;
  }
  std::string listed;
  for (const auto& provider : providers) listed += (listed.empty() ? "" : ", ") + provider;
  const auto wanted = target_of(target);
  const bool cuda = target == "cuda" || target == "gpu";
  // The provider is looked up by its exact name in the list that the probe printed.
  if (std::find(providers.begin(), providers.end(), wanted.provider) != providers.end()) {
    out << "✅ " << wanted.provider << " is available!\n";
    out << "   Providers: " << listed << "\n";
    if (cuda) out << "   GPU ready" << cuda_version_text() << "\n";
  } else {
    out << "⚠️  " << wanted.provider << " not found in providers: " << listed << "\n";
    if (cuda) {
      out << "   Possible causes:\n"
          << "   • CUDA toolkit not installed (need CUDA 12.x)\n"
          << "   • cuDNN not installed\n"
          << "   • CUDA libs not in LD_LIBRARY_PATH\n"
          << "   Check: nvidia-smi\n";
    }
  }
  out << "\n✅ Done. Use --backend " << wanted.backend << " to enable:\n"
      << "   tv-anpr photo.jpg --backend " << wanted.backend << "\n"
      << "   tv-anpr server start  (set backend in server_config.yaml)\n";
}

// Probes the build now in use, not the staging folder. Success needs both exit code 0 and a
// version in the output.
bool import_ok(std::ostream& out) {
  const auto outcome = run_runtime_probe(loaded_build_dir());
  const auto version = version_of(outcome.out);
  if (outcome.exit_code != 0 || version.empty()) {
    // Falls back to standard output when the probe wrote nothing to standard error.
    const auto line = last_line(outcome.err.empty() ? outcome.out : outcome.err);
    if (!line.empty()) out << "  ✗ " << line.substr(0, 160) << "\n";
    return false;
  }
  out << "  ✓ onnxruntime " << version << " imports OK\n";
  return true;
}

}  // namespace

bool cmd_gpu_setup(const std::string& target, std::ostream& out) {
  const auto wanted = target_of(target);
  const auto& distribution = wanted.distribution;
  out << "\nTavrin ANPR — GPU Setup (" << target << ")\n" << std::string(50, '=') << "\n";

  // Rejects an unsupported target before the catalogue is read or a folder is created.
  if (const auto [supported, message] = gpu_target_supported(target); !supported) {
    out << "\n✗ " << message << "\n";
    return false;
  }
  // An existing conflict is only announced; the setup goes on, since removing the other builds is
  // part of its work.
  if (const auto conflict = detect_ort_conflict(); !conflict.first.empty()) {
    out << "\n⚠️  " << conflict.first << "\n";
  }
  // Outside the try block below, so an exception from here leaves this function before anything is
  // staged.
  const auto catalog = ort::read_runtime_catalog(ort::shipped_catalog_path());
  const auto installed = ort::installed_runtimes(catalog.runtime_version);
  if (!installed.empty()) {
    out << "\n📦 Currently installed:\n";
    for (const auto& [name, version] : installed) out << "   " << name << " " << version << "\n";
  }
  std::vector<std::string> others;
  for (const auto build : kKnownBuilds) {
    // The chosen build is left out, because this list decides what step 3 deletes.
    if (build != distribution && installed.contains(std::string(build))) {
      others.emplace_back(build);
    }
  }
  const bool present = installed.contains(distribution);
  // The short way out needs the build to be present and no other known build beside it. If
  // "onnxruntime-gpu" and "onnxruntime-directml" are both installed, asking for cuda goes through
  // the full setup and removes the second.
  if (others.empty() && present) {
    out << "\n✅ " << distribution << " " << installed.at(distribution)
        << " already installed, no conflicts.\n";
    verify_provider(target, out);
    return true;
  }

  out << "\n🔧 Setting up " << target << " backend...\n"
      << "   (atomic: install new → verify → remove old; rollback on failure)\n";
  out << "\n  Step 1: " << (present ? "Reinstalling" : "Installing") << " " << distribution
      << "...\n";
  // Lives until the function returns, so the early returns below also discard the staged files.
  const Staging staging(distribution);
  try {
    stage_build(distribution, catalog, staging.path(), out);
  } catch (const std::exception& error) {
    out << "  ✗ Failed: " << error.what() << "\n";
    out << "\n✗ Failed to install " << distribution << ".\n"
        << "   Environment UNCHANGED — your previous setup still works.\n"
        << "   Manual retry: tv-anpr gpu-setup " << target << "\n";
    return false;
  }

  out << "\n  Step 2: Verifying " << distribution << " import...\n";
  // Tests the staged folder itself while the previous build is still the active one.
  const auto check = run_runtime_probe(staging.path());
  if (check.exit_code != 0) {
    out << "  ✗ onnxruntime import failed after install:\n"
        << "    " << trimmed(check.err).substr(0, 200) << "\n"
        << "   Rolling back: removing " << distribution << " and keeping the previous runtime...\n";
    return false;  // the staging folder goes; "active" never moved
  }
  out << "  ✓ onnxruntime " << version_of(check.out) << " imports OK\n";
  // Must follow the successful probe and precede the removals below; otherwise a failure could
  // leave neither the old build nor the new one usable.
  ort::activate_staged_build(staging.path(), distribution);

  if (!others.empty()) {
    out << "\n  Step 3: Removing conflicting packages...\n";
    for (const auto& other : others) {
      out << "  Uninstalling " << other << "...\n";
      // The shipped copy is never removed: without a build folder it just goes inactive.
      std::error_code ec;
      std::filesystem::remove_all(ort::build_folder(other), ec);
      // A folder that cannot be deleted gives a warning with the manual command, and the loop goes
      // on, since the new build is already active.
      if (ec) {
        out << "  ⚠️  Could not uninstall " << other << " — but " << distribution
            << " is installed and works.\n"
            << "     You may see provider conflicts. Run manually: rm -rf "
            << ort::build_folder(other).string() << "\n";
      }
    }
    out << "\n  Step 3b: Restoring " << distribution
        << " files shared with the removed package...\n";
    // This checks the files of the activated build after the removals and copies nothing. If they
    // are not intact, the builds are deactivated and the command fails.
    if (!ort::build_files_intact(ort::build_folder(distribution))) {
      ort::deactivate_builds();
      out << "\n✗ Could not reinstall " << distribution << " after removing the old package.\n"
          << "   The shipped CPU runtime is in use again. Fix with:\n"
          << "     tv-anpr gpu-setup " << target << "\n";
      return false;
    }
    // The probe in step 2 ran on the staging folder; this one runs on the activated build, after
    // the others were removed.
    if (!import_ok(out)) {
      ort::deactivate_builds();
      out << "\n✗ onnxruntime still does not import cleanly.\n"
          << "   Fix with: tv-anpr gpu-setup " << target << "\n";
      return false;
    }
  }
  // Reached both after step 3 and when there was nothing to remove; the result is true whatever
  // this prints.
  verify_provider(target, out);
  return true;
}

}  // namespace tavrin::cli
