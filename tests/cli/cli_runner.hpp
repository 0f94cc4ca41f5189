// Test helper: runs the real tv-anpr binary in a working directory of its own, with the
// fixture models served as shipped models and a fresh home directory, and captures what it
// prints and its exit status.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/shipped_models.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

inline std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(TAVRIN_FIXTURE_DIR) / relative;
}

using RunResult = ProcessResult;

// A started tv-anpr process running in `cwd`; its output goes to files there.
class CliProcess {
 public:
  // `through_path`: started as a shell starts a bare "tv-anpr" found through PATH, so the
  // program knows itself only by that name.
  CliProcess(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
             const EnvChanges& env, bool through_path = false)
      : process_(through_path ? through_shell(arguments) : with_program(arguments), cwd,
                 with_path(env, through_path), "tv-anpr", cwd) {}

  // Started with standard input opened from `input` (read-write, so a FIFO never ends).
  CliProcess(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
             const EnvChanges& env, const std::filesystem::path& input)
      : process_(with_input(arguments, input), cwd, env, "tv-anpr", cwd) {}

  // Waits up to 60 s for standard output to contain `text`.
  bool wait_for_output(const std::string& text) const { return process_.wait_for_output(text); }
  void send(int signal) const { process_.send(signal); }
  RunResult finish() { return process_.finish(); }

 private:
  static std::vector<std::string> with_program(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {TV_ANPR_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  static std::vector<std::string> through_shell(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec tv-anpr \"$@\"", "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  static std::vector<std::string> with_input(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& input) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 0<>\"$0\"", input.string(),
                                     TV_ANPR_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  static EnvChanges with_path(EnvChanges env, bool through_path) {
    if (through_path) {
      env["PATH"] = std::filesystem::path(TV_ANPR_BINARY).parent_path().string() + ":/usr/bin:/bin";
    }
    return env;
  }

  ChildProcess process_;
};

// A working directory, a home directory and a shipped-models folder serving the fixture
// detector (fixed boxes) and reader (reads "ÜB12" at 25 for every plate) as the default
// models 640p_fp32 and fp32.
class CliSandbox {
 public:
  CliSandbox() {
    std::filesystem::create_directories(work());
    ship_model_files(
        shipped_.path(),
        {{"tavrin_anpr_d_v17_640p_fp32.dat", fixture("detector/fixed_rows.onnx")},
         {"tavrin_anpr_r_v17_fp32.dat", fixture("reader/reader_fixed.onnx")},
         {"tavrin_anpr_r_v17_fp32_config.dat", fixture("cli/reader_config_umlaut.json")}});
  }

  // The directory the program runs in.
  [[nodiscard]] std::filesystem::path work() const {
    return std::filesystem::canonical(root_.path()) / "work";
  }

  // Copies the fixture scene (400 x 200) into the working directory under `name`.
  std::filesystem::path add_scene(const std::string& name) const {
    const auto path = work() / name;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(fixture("cli/scene.png"), path,
                               std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  // The home directory (TAVRIN_ANPR_HOME); its "server" folder is the configuration
  // directory. Nothing is created in it beforehand.
  [[nodiscard]] std::filesystem::path home() const { return root_.path() / "home"; }

  // `extra` changes the environment further (TAVRIN_ANPR_API_TOKEN is unset unless set here).
  [[nodiscard]] RunResult run(const std::vector<std::string>& arguments,
                              const EnvChanges& extra = {}) const {
    CliProcess process(arguments, work(), environment(extra));
    return process.finish();
  }

  // run, with the program started by its bare name through PATH.
  [[nodiscard]] RunResult run_through_path(const std::vector<std::string>& arguments) const {
    CliProcess process(arguments, work(), environment({}), /*through_path=*/true);
    return process.finish();
  }

  [[nodiscard]] std::unique_ptr<CliProcess> start(const std::vector<std::string>& arguments,
                                                  const EnvChanges& extra = {}) const {
    return std::make_unique<CliProcess>(arguments, work(), environment(extra));
  }

  // start, with standard input read from the file or FIFO `input`.
  [[nodiscard]] std::unique_ptr<CliProcess> start_with_input(
      const std::vector<std::string>& arguments, const std::filesystem::path& input,
      const EnvChanges& extra = {}) const {
    return std::make_unique<CliProcess>(arguments, work(), environment(extra), input);
  }

 private:
  [[nodiscard]] EnvChanges environment(const EnvChanges& extra) const {
    EnvChanges env = extra;
    env.emplace("TAVRIN_ANPR_SHIPPED_MODELS", shipped_.path().string());
    env.emplace("TAVRIN_ANPR_HOME", home().string());
    env.emplace("TAVRIN_ANPR_MODEL_STORE", std::nullopt);
    env.emplace("TAVRIN_VERBOSE", std::nullopt);
    env.emplace("TAVRIN_ANPR_API_TOKEN", std::nullopt);
    env.emplace("no_proxy", "127.0.0.1,localhost");  // loopback servers are reached directly
    env.emplace("NO_PROXY", "127.0.0.1,localhost");
    return env;
  }

  TempDir root_{"tavrin-cli"};
  TempDir shipped_{"tavrin-cli-models"};
};

}  // namespace tavrin::testing
