// Test helper: runs the real tv-anpr binary in a working directory of its own, with the
// fixture models served as shipped models and a fresh home directory, and captures what it
// prints and its exit status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/shipped_models.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tavrin::testing {

inline std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(TAVRIN_FIXTURE_DIR) / relative;
}

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// A started tv-anpr process; its output goes to files so nothing blocks on a full pipe.
class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
             const std::map<std::string, std::optional<std::string>>& env)
      : out_path_(cwd / ".tv-anpr.out"), err_path_(cwd / ".tv-anpr.err") {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (env.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
    }
    for (const auto& [name, value] : env) {
      if (value) environment.push_back(name + "=" + *value);
    }
    std::vector<std::string> argv_text = {TV_ANPR_BINARY};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& text : argv_text) argv.push_back(text.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& text : environment) envp.push_back(text.data());
      envp.push_back(nullptr);
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~CliProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Waits up to 60 s for standard output to contain `text`.
  bool wait_for_output(const std::string& text) const {
    for (int i = 0; i < 600; ++i) {
      if (read_file(out_path_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void send(int signal) const { kill(pid_, signal); }

  RunResult finish() {
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    pid_ = -1;
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    std::filesystem::remove(out_path_);
    std::filesystem::remove(err_path_);
    return result;
  }

 private:
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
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

  [[nodiscard]] RunResult run(const std::vector<std::string>& arguments) const {
    CliProcess process(arguments, work(), environment());
    return process.finish();
  }

  [[nodiscard]] std::unique_ptr<CliProcess> start(const std::vector<std::string>& arguments) const {
    return std::make_unique<CliProcess>(arguments, work(), environment());
  }

 private:
  [[nodiscard]] std::map<std::string, std::optional<std::string>> environment() const {
    return {{"TAVRIN_ANPR_SHIPPED_MODELS", shipped_.path().string()},
            {"TAVRIN_ANPR_HOME", (root_.path() / "home").string()},
            {"TAVRIN_ANPR_MODEL_STORE", std::nullopt},
            {"TAVRIN_VERBOSE", std::nullopt}};
  }

  TempDir root_{"tavrin-cli"};
  TempDir shipped_{"tavrin-cli-models"};
};

}  // namespace tavrin::testing
