// mmc-setup, mmc-backend (without a server) and mmc-uninstall, run as the real tv-anpr with
// temporary TAVRIN_ANPR_HOME and HOME; the fake llama-server stands in for the real program,
// and the llama.cpp release host is a closed loopback port, so nothing leaves the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cli/cli_runner.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The line of 50 equals signs under the command titles, shared by the setup and uninstall
// expectations.
const std::string kRule(50, '=');

// GoogleTest builds a new fixture for each test, so every test starts with its own empty sandbox
// and user home. Two roots are in play: the settings file lies under the sandbox home, while the
// program and the models lie under the user home.
class MmcCommands : public ::testing::Test {
 protected:
  // The expected texts contain full paths, so symbolic links in the temporary path are resolved
  // first. fs::canonical throws if the directory does not exist, which home_ rules out while the
  // fixture lives.
  [[nodiscard]] fs::path user_home() const { return fs::canonical(home_.path()); }
  [[nodiscard]] fs::path bin_dir() const { return user_home() / ".tavrin" / "bin"; }
  [[nodiscard]] fs::path model_dir() const { return user_home() / ".tavrin" / "models" / "vlm"; }
  [[nodiscard]] fs::path settings_file() const {
    return sandbox_.home() / "server" / "server_config.yaml";
  }

  // Adds the fixture's defaults to a test's own changes. emplace leaves an existing key alone, so
  // the test's value wins: with TAVRIN_LLAMA_SERVER in `extra`, the nullopt entry below has no
  // effect. Assigning with [] instead would overwrite it.
  [[nodiscard]] EnvChanges environment(EnvChanges extra = {}) const {
    extra.emplace("HOME", user_home().string());
    // A short fixed PATH keeps a llama-server installed elsewhere on the developer's machine from
    // being found.
    extra.emplace("PATH", "/usr/bin:/bin");
    extra.emplace("TAVRIN_LLAMA_SERVER", std::nullopt);
    // Nothing listens on these ports, so an attempted download fails on the local machine.
    extra.emplace("TAVRIN_LLAMA_API_HOST", "127.0.0.1:" + std::to_string(closed_loopback_port()));
    extra.emplace("TAVRIN_LLAMA_DL_HOST", "127.0.0.1:" + std::to_string(closed_loopback_port()));
    // These are given no value, so settings in the shell that runs the tests cannot change the
    // results. A test that needs one passes it through `extra`.
    for (const char* name : {"HF_ENDPOINT", "TAVRIN_VLM_DIR", "TAVRIN_VLM_MIRROR",
                             "TAVRIN_VLM_DOWNLOAD_BASE", "ANPR_MMC_BACKEND", "ANPR_PORT"}) {
      extra.emplace(name, std::nullopt);
    }
    return extra;
  }
  [[nodiscard]] RunResult run(const std::vector<std::string>& arguments,
                              EnvChanges extra = {}) const {
    return sandbox_.run(arguments, environment(std::move(extra)));
  }
  // mmc-uninstall with `answer` as its whole standard input.
  [[nodiscard]] RunResult uninstall_answering(const std::string& answer,
                                              const std::vector<std::string>& options = {}) const {
    // Input comes from a regular file, so end of file follows the answer, and an empty answer is
    // end of file straight away. The file is rewritten on each call, which lets one test try
    // several answers in turn.
    const fs::path input = sandbox_.work() / "answer.txt";
    write_file(input, answer);
    std::vector<std::string> arguments = {"mmc-uninstall"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return sandbox_.start_with_input(arguments, input, environment())->finish();
  }

  // The contents are dummies; the file names matter, since setup reports these two paths as the
  // model and its projector.
  void place_models() const {
    write_file(model_dir() / "Qwen3VL-2B-Instruct-Q4_K_M.gguf", "weights");
    write_file(model_dir() / "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf", "projector");
  }

  CliSandbox sandbox_;
  TempDir home_{"tavrin-user-home"};
};

// A missing model ends setup early but still with status 0, so the text is what tells failure from
// success.
TEST_F(MmcCommands, SetupWithoutModelsAndDownloadsStopsBeforeLlamaServer) {
  const RunResult result = run({"mmc-setup", "--no-download", "--skip-llama"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out,
              StartsWith("\nTavrin ANPR \u2014 Local MMC Setup (on-device VLM)\n" + kRule +
                         "\n\n\U0001F4E6 Model-hub client built in.\n"
                         "\n\u2B07\uFE0F  Downloading Qwen3-VL-2B GGUF model (~1.5 GB, cached in "
                         "~/.tavrin/models/vlm)...\n"
                         "\n\u2717 Model download failed: "));
  // The reason for the failure is left open between the two matches. Requiring this hint as the
  // very end shows that no later step printed anything.
  EXPECT_THAT(result.out, EndsWith("\n   Retry later or set --hf-endpoint https://hf-mirror.com\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("llama")));
  // A failed setup must not leave an empty model folder behind.
  EXPECT_FALSE(fs::exists(model_dir()));
}

TEST_F(MmcCommands, SetupWithSkipLlamaOnlyReportsTheProgram) {
  // With both files in place the model step succeeds without --no-download and without reaching a
  // host.
  place_models();
  // FAKE_LLAMA_SERVER is a string literal, so it can also be joined to the neighbouring literals
  // in the expected text.
  const std::string found = run({"mmc-setup", "--skip-llama", "--server-bin", FAKE_LLAMA_SERVER}).out;
  EXPECT_THAT(found, HasSubstr("   \u2713 LLM    : " +
                               (model_dir() / "Qwen3VL-2B-Instruct-Q4_K_M.gguf").string() + "\n"
                               "   \u2713 mmproj : " +
                               (model_dir() / "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf").string() +
                               "\n\n\U0001F50E Setting up llama.cpp `llama-server` binary...\n"
                               "   \u2713 Found: " FAKE_LLAMA_SERVER "\n"
                               "\n\u2705 Local MMC ready. Switch backend with:\n"
                               "   tv-anpr mmc-backend local\n"
                               "\n   To remove later: tv-anpr mmc-uninstall [--all]\n"));

  // A path that is not there, and no path with nothing on PATH: not installed, and not
  // installed either.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--server-bin", (user_home() / "missing").string()},
        std::vector<std::string>{}}) {
    std::vector<std::string> arguments = {"mmc-setup", "--skip-llama"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const RunResult missing = run(arguments);
    // A missing program is reported in the text, not in the status: the model part did succeed.
    EXPECT_EQ(missing.status, 0);
    EXPECT_THAT(missing.out, HasSubstr("   \u2717 not installed (skipped by --skip-llama)\n"
                                       "\n\u26A0\uFE0F  Model is ready but llama-server is not "
                                       "\u2014 install it (above), then:\n"
                                       "   tv-anpr mmc-backend local\n"));
    // Skipping the installation must not even create the program directory.
    EXPECT_FALSE(fs::exists(bin_dir()));
  }
}

TEST_F(MmcCommands, SetupReusesAWorkingProgramOrPrintsTheManualSteps) {
  place_models();
  // The variable passed here takes the place of the fixture's nullopt entry, so setup finds a
  // working program and has no need of the closed release host.
  const RunResult reused = run({"mmc-setup"}, {{"TAVRIN_LLAMA_SERVER", FAKE_LLAMA_SERVER}});
  EXPECT_THAT(reused.out, HasSubstr("   \u2713 llama-server ready (existing): " FAKE_LLAMA_SERVER
                                    "\n     note: already available\n"
                                    "\n\u2705 Local MMC ready."));

  // Without --skip-llama the --server-bin path is not looked at; the release host is closed.
  const RunResult failed = run({"mmc-setup", "--server-bin", FAKE_LLAMA_SERVER});
  // A failed automatic installation also ends with status 0, because the manual steps printed
  // below still let the user finish.
  EXPECT_EQ(failed.status, 0);
  EXPECT_THAT(failed.out, HasSubstr("   \u2717 auto-install failed: "));
  EXPECT_THAT(failed.out,
              HasSubstr("\n   Manual install:\n"
                        "     \u2022 prebuilt: https://github.com/ggml-org/llama.cpp/releases\n"
                        "     \u2022 or build: cmake -B build -DGGML_CUDA=ON && cmake --build "
                        "build -j\n"
                        "     Then:  export TAVRIN_LLAMA_SERVER=/path/to/llama-server\n"
                        "\n\u26A0\uFE0F  Model is ready but llama-server is not"));
  // "Found" is the wording of the --skip-llama path; its absence shows that the given program was
  // ignored.
  EXPECT_THAT(failed.out, Not(HasSubstr("Found")));
}

TEST_F(MmcCommands, BackendShowsTheCurrentChoiceAndChangesNothing) {
  // No settings file exists yet, so "local" can come only from the environment variable.
  const RunResult shown = run({"mmc-backend"}, {{"ANPR_MMC_BACKEND", "local"}});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out,
            "\nCurrent MMC backend: local\nSwitch with: tv-anpr mmc-backend <cloud|local>\n");
  // Showing the choice must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(run({"mmc-backend", "gpu"}).status, 2);
}

// The environment may override settings for one run, but saving must not make such an override
// permanent. The port 9999 is a marker that is easy to look for in the saved file.
TEST_F(MmcCommands, BackendSavesTheFilesOwnSettingsWithoutEnvironmentOverrides) {
  write_file(settings_file(), "server:\n  threads: 2\n");
  // With no server on this port the live switch finds nobody, and the command still succeeds
  // because the saved file counts at the next start.
  const std::string free_port = std::to_string(closed_loopback_port());
  const RunResult set = run({"mmc-backend", "local", "--port", free_port}, {{"ANPR_PORT", "9999"}});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out, "\n\u2705 MMC backend set to 'local' in server_config.yaml (was 'cloud').\n"
                     "   (No running server on 127.0.0.1:" + free_port +
                     " \u2014 change applies on next `tv-anpr server start`.)\n");
  const std::string saved = read_file(settings_file());
  // The starting file had no mmc section, so this checks that the section is added with its
  // default for `enabled`, while the existing thread count survives.
  EXPECT_THAT(saved, HasSubstr("  enabled: true\n  backend: local\n"));
  EXPECT_THAT(saved, HasSubstr("  threads: 2\n"));
  EXPECT_THAT(saved, Not(HasSubstr("9999")));
  // This run has no ANPR_MMC_BACKEND, so the answer has to come from the file just saved.
  EXPECT_THAT(run({"mmc-backend"}).out, HasSubstr("Current MMC backend: local\n"));
  // Setting the same value again still says what it was.
  EXPECT_THAT(run({"mmc-backend", "local", "--port", free_port}).out, HasSubstr("(was 'local')"));
}

TEST_F(MmcCommands, BackendNeverWritesOverASettingsFileThatDoesNotLoad) {
  // The opening bracket is never closed, so this is not valid YAML.
  const std::string broken = "server:\n  port: [9000\n";
  write_file(settings_file(), broken);
  const RunResult result = run({"mmc-backend", "local", "--port", "1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("Error: Could not load " + settings_file().string()));
  // The user's text must survive exactly, so that it can still be corrected by hand; saving
  // defaults over it would lose every setting.
  EXPECT_EQ(read_file(settings_file()), broken);
}

TEST_F(MmcCommands, UninstallWithNothingThereSaysSoWithoutAPrompt) {
  // A "y" is waiting on standard input, yet the exact output below contains no question: with
  // nothing to remove, the command ends before asking.
  const RunResult result = uninstall_answering("y\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "\nTavrin ANPR \u2014 Local MMC Uninstall\n" + kRule + "\n" +
                            "\nNothing to remove \u2014 targets do not exist:\n"
                            "   \u2022 llama-server binary: " + bin_dir().string() + "\n"
                            "\n(Use --all to also remove the downloaded model, or --models-only "
                            "to remove just the model.)\n");
}

TEST_F(MmcCommands, UninstallPreviewsSizesAndRemovesOnlyWhenConfirmed) {
  const fs::path program = bin_dir() / "llama-server";
  // Sizes are counted in units of 1024 bytes, so 1536 bytes show as 1.5 KB.
  write_file(program, std::string(1536, 'x'));
  // The prompt ends without a line break, and input from a file is not echoed, so the next output
  // follows directly after the blank.
  const std::string preview = "\nWill remove:\n   \u2022 llama-server binary: " +
                              bin_dir().string() + "  (1.5 KB)\n   Total to free: 1.5 KB\n" +
                              "\nProceed? [y/N] ";
  // A plain no, end of file, an empty line and an unknown word all count as refusal. The program
  // must survive each round, since the next one expects the same preview.
  for (const char* answer : {"n\n", "", "\n", "nope\n"}) {
    const RunResult refused = uninstall_answering(answer);
    EXPECT_EQ(refused.status, 0);
    EXPECT_THAT(refused.out, EndsWith(preview + "Aborted. Nothing was removed.\n")) << answer;
    EXPECT_TRUE(fs::exists(program)) << answer;
  }
  // Blanks around the answer and its letter case do not matter, and the full word is accepted as
  // well as "y".
  const RunResult removed = uninstall_answering("  YES \n");
  EXPECT_THAT(removed.out, EndsWith(preview + "\n"
                                    "   \u2713 Removed llama-server binary (1.5 KB freed)\n"
                                    "\n\u2705 Done.\n"
                                    "   (Model kept in ~/.tavrin/models/vlm \u2014 use --all to "
                                    "remove it too.)\n"
                                    "   Other components were left intact.\n"
                                    "   Reinstall anytime with: tv-anpr mmc-setup\n"));
  // The directory itself goes, not just the file in it.
  EXPECT_FALSE(fs::exists(bin_dir()));
}

TEST_F(MmcCommands, UninstallCtrlCAtThePromptMeansNo) {
  write_file(bin_dir() / "llama-server", "x");
  // A FIFO that nobody writes to keeps the command waiting at the prompt. A regular file would
  // deliver end of file, and the refusal would then not be due to the signal.
  const fs::path fifo = sandbox_.work() / "never-answers";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto process = sandbox_.start_with_input({"mmc-uninstall"}, fifo, environment());
  // The signal may be sent only once the prompt is out; earlier it could reach the process before
  // it is ready to treat Ctrl-C as an answer.
  ASSERT_TRUE(process->wait_for_output("Proceed? [y/N] "));
  process->send(SIGINT);
  const RunResult result = process->finish();
  // Status 0 shows that the command ended by itself through the refusal path rather than being
  // killed by SIGINT.
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, EndsWith("Proceed? [y/N] Aborted. Nothing was removed.\n"));
  EXPECT_TRUE(fs::exists(bin_dir() / "llama-server"));
}

TEST_F(MmcCommands, UninstallAllRemovesLinksNeverWhatTheyPointTo) {
  // The program directory is a link to a folder elsewhere; the model folder holds a link to
  // a file elsewhere.
  const TempDir elsewhere("tavrin-elsewhere");
  write_file(elsewhere.path() / "programs" / "llama-server", "program");
  write_file(elsewhere.path() / "weights.gguf", "weights");
  // The link needs an existing parent, but bin_dir() itself must not exist yet, or creating the
  // link would fail.
  fs::create_directories(bin_dir().parent_path());
  fs::create_directory_symlink(elsewhere.path() / "programs", bin_dir());
  // The one real file in the model folder: 2048 bytes, which is exactly the 2.0 KB expected below.
  // The seven bytes behind the weights link must not be added.
  write_file(model_dir() / "mmproj.gguf", std::string(2048, 'p'));
  fs::create_symlink(elsewhere.path() / "weights.gguf", model_dir() / "weights.gguf");

  const RunResult result = run({"mmc-uninstall", "--all", "-y"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, Not(HasSubstr("Proceed?")));
  // Only the model folder's own file is freed: links and their targets count nothing.
  EXPECT_THAT(result.out, HasSubstr("\n\n   \u2713 Removed llama-server binary (0 B freed)"));
  EXPECT_THAT(result.out, HasSubstr("   \u2713 Removed VLM model (2.0 KB freed)"));
  EXPECT_THAT(result.out, Not(HasSubstr("Model kept")));
  // symlink_status looks at the link itself. A plain exists(bin_dir()) follows the link, so it
  // would also be false for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin_dir())));
  EXPECT_FALSE(fs::exists(model_dir()));
  // The targets must keep their contents: following either link during removal would delete files
  // outside the user's .tavrin folder.
  EXPECT_EQ(read_file(elsewhere.path() / "programs" / "llama-server"), "program");
  EXPECT_EQ(read_file(elsewhere.path() / "weights.gguf"), "weights");
}

TEST_F(MmcCommands, UninstallModelsOnlyLeavesTheProgramAlone) {
  write_file(bin_dir() / "llama-server", "program");
  // The program is present but not a target of --models-only, so the command still reports nothing
  // to remove.
  const RunResult nothing = run({"mmc-uninstall", "--models-only", "-y"});
  EXPECT_THAT(nothing.out, HasSubstr("Nothing to remove \u2014 targets do not exist:\n"
                                     "   \u2022 on-device VLM model: " +
                                     model_dir().string() + "\n"));
  // The hint about other options is meant for a plain uninstall; here the user has already chosen
  // one of them.
  EXPECT_THAT(nothing.out, Not(HasSubstr("(Use --all")));

  write_file(model_dir() / "weights.gguf", std::string(1024, 'w'));
  // The long form --yes has to skip the question just as -y does; the next check finds the removal
  // line right after the preview, with no prompt between.
  const RunResult removed = run({"mmc-uninstall", "--models-only", "--yes"});
  EXPECT_THAT(removed.out, HasSubstr("Will remove:\n   \u2022 on-device VLM model: " +
                                     model_dir().string() + "  (1.0 KB)\n"));
  // The "Model kept" note must be absent here, because the model is what was removed.
  EXPECT_THAT(removed.out, HasSubstr("\n\n   \u2713 Removed VLM model (1.0 KB freed)\n\n\u2705 Done.\n"
                                     "   Other components were left intact.\n"));
  EXPECT_FALSE(fs::exists(model_dir()));
  EXPECT_TRUE(fs::exists(bin_dir() / "llama-server"));

  // --all with only the model folder left: the program directory has nothing to remove.
  write_file(model_dir() / "weights.gguf", "w");
  // Removes the program left by the steps above, so --all meets one missing and one present
  // target.
  fs::remove_all(bin_dir());
  const RunResult all = run({"mmc-uninstall", "--all", "-y"});
  // A missing target gets its own line and does not stop the rest. The model file holds the single
  // byte "w", and sizes below 1024 are shown in plain bytes.
  EXPECT_THAT(all.out, HasSubstr("\n\n   \u2022 llama-server binary: nothing to remove\n"
                                 "   \u2713 Removed VLM model (1 B freed)\n"));
}

}  // namespace
}  // namespace tavrin::testing
