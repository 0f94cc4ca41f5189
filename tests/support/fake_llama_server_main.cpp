// llama-server as the local make/model/colour tests need it: it accepts only the command line
// the recogniser builds (fifteen items) or "--version", serves the health and chat routes of
// FakeLlamaServer on the given host and port, and ends gracefully on SIGTERM (requests in
// flight are answered, new ones refused). Environment:
//   FAKE_LLAMA_LOG              file that gets one JSON line per event: {"argv": [...]},
//                               {"pid": N}, {"grandchild": N}, {"chat": body}
//   FAKE_LLAMA_VERSION          "--version": ok (exit 0), exit1_version (exit 1, prints
//                               "Version"), silent (exit 1, prints nothing), hang
//   FAKE_LLAMA_START            comma-separated: exit:N (exit at once), never_ready,
//                               ignore_term, grandchild (starts a child that sleeps)
//   FAKE_LLAMA_HEALTH_FAILURES  503 answers before the first 200 (default 1)
//   FAKE_LLAMA_REPLIES          the chat script as JSON (FakeLlamaServer::replies_from_json)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fake_llama_server.hpp"

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

void log_event(const nlohmann::json& event) {
  const std::string path = env("FAKE_LLAMA_LOG");
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = event.dump() + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

bool is_server_command(const std::vector<std::string>& args) {
  const std::vector<std::string> flags = {"-m",     "--mmproj", "-ngl",      "-c",
                                          "--host", "--port",   "--parallel"};
  if (args.size() != 15 || args[14] != "1") return false;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (args[1 + 2 * i] != flags[i]) return false;
  }
  return true;
}

int answer_version() {
  const std::string mode = env("FAKE_LLAMA_VERSION", "ok");
  if (mode == "ok") {
    std::cout << "version: 0 (fake llama-server)" << std::endl;
    return 0;
  }
  if (mode == "exit1_version") {
    std::cerr << "load_backend: no GPU\nVersion b0000" << std::endl;
    return 1;
  }
  if (mode == "hang") {
    while (true) ::pause();
  }
  return 1;  // silent
}

bool has_mode(const std::string& modes, std::string_view mode) {
  std::string_view rest = modes;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == mode) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  log_event({{"argv", args}});
  if (args.size() == 2 && args[1] == "--version") return answer_version();
  if (!is_server_command(args)) {
    std::cerr << "fake_llama_server: not the llama-server command line of the recogniser\n";
    return 2;
  }
  const std::string modes = env("FAKE_LLAMA_START");
  log_event({{"pid", ::getpid()}});
  if (const auto exit_at = modes.find("exit:"); exit_at != std::string::npos) {
    return std::atoi(modes.c_str() + exit_at + 5);
  }
  if (has_mode(modes, "grandchild")) {
    const pid_t child = ::fork();
    if (child == 0) {
      log_event({{"grandchild", ::getpid()}});
      while (true) ::pause();
    }
  }

  tavrin::testing::FakeLlamaServer fake;
  const std::string failures = env("FAKE_LLAMA_HEALTH_FAILURES", "1");
  fake.set_health_failures(has_mode(modes, "never_ready") ? std::nullopt
                                                          : std::optional<int>(std::stoi(failures)));
  if (const std::string script = env("FAKE_LLAMA_REPLIES"); !script.empty()) {
    fake.set_replies(tavrin::testing::FakeLlamaServer::replies_from_json(
        nlohmann::json::parse(script)));
  }
  httplib::Server server;
  fake.install(server);
  server.set_logger([](const httplib::Request& request, const httplib::Response&) {
    if (request.path == "/v1/chat/completions") log_event({{"chat", request.body}});
  });

  std::thread terminator;
  if (has_mode(modes, "ignore_term")) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    terminator = std::thread([&server, term] {
      int signal = 0;
      sigwait(&term, &signal);
      server.stop();
    });
  }
  const bool served = server.listen(args[10], std::stoi(args[12]));
  if (terminator.joinable()) {
    if (!served) ::kill(::getpid(), SIGTERM);  // let the waiting thread go
    terminator.join();
  }
  return served ? 0 : 1;
}
