// find_all_servers over 30 listening ports: 20 answer as servers, 10 accept connections and
// never answer (each of those costs a whole 3 s probe time-out). The listing comes from a
// stand-in `ss` on PATH that names exactly these ports, all owned by one real server
// program, so every answering port counts as a server and the result's order can be checked.
// Goal: at most 1.5 x the 3 s time-out, the listing's order kept.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "daemon/server_lifecycle.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;

int main() {
  constexpr int kAnswering = 20;
  constexpr int kSilent = 10;
  constexpr int kRuns = 3;

  testing::ServerProcess owner;  // a real server program: the PID every line names
  if (!owner.wait_ready()) {
    std::cerr << "the server program did not start\n";
    return 1;
  }

  std::vector<std::unique_ptr<testing::LoopbackServer<httplib::Server>>> answering;
  std::vector<std::unique_ptr<testing::SilentListener>> silent;
  for (int i = 0; i < kAnswering; ++i) {
    auto server = std::make_unique<testing::LoopbackServer<httplib::Server>>();
    (*server)->Get("/api/health", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"server_id": "tavrin-anpr", "version": "bench", "uptime": 1.0})",
                           "application/json");
    });
    server->start();
    answering.push_back(std::move(server));
  }
  for (int i = 0; i < kSilent; ++i) silent.push_back(std::make_unique<testing::SilentListener>());

  // The owner's PID, as the real `ss` reports it for the server's own port.
  const auto owner_listener = [&] {
    std::vector<daemon::RunningServer> servers = daemon::find_all_servers();
    for (const auto& server : servers) {
      if (server.port == owner.port()) return server.pid;
    }
    return 0;
  }();
  if (owner_listener == 0) {
    std::cerr << "the server program's port was not found\n";
    return 1;
  }

  // Silent ports interleaved with answering ones, in one listing.
  std::vector<int> listed;
  std::vector<int> expected;
  for (int i = 0, a = 0, s = 0; i < kAnswering + kSilent; ++i) {
    if (i % 3 == 1 && s < kSilent) {
      listed.push_back(silent[s++]->port());
    } else {
      listed.push_back(answering[a]->port());
      expected.push_back(answering[a++]->port());
    }
  }
  testing::TempDir tools("discovery-bench");
  {
    std::ofstream ss(tools.path() / "ss");
    ss << "#!/bin/sh\n/bin/cat <<'END'\nState Recv-Q Send-Q Local Address:Port Peer Address:Port Process\n";
    for (const int port : listed) {
      ss << "LISTEN 0 128 127.0.0.1:" << port << " 0.0.0.0:* users:((\"tavrin-anpr-ser\",pid="
         << owner_listener << ",fd=5))\n";
    }
    ss << "END\n";
  }
  chmod((tools.path() / "ss").c_str(), 0755);
  testing::ScopedEnv path("PATH", tools.path().c_str());

  double worst = 0;
  bool order_kept = true;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<daemon::RunningServer> servers = daemon::find_all_servers();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    worst = std::max(worst, took.count());
    std::vector<int> ports;
    for (const auto& server : servers) ports.push_back(server.port);
    order_kept = order_kept && ports == expected;
    std::cout << "run " << run + 1 << ": " << took.count() << " s, " << servers.size()
              << " servers found\n";
  }
  const double goal = 1.5 * 3.0;
  std::cout << "worst " << worst << " s for " << kAnswering + kSilent << " listeners (" << kSilent
            << " silent); goal <= " << goal << " s: " << (worst <= goal ? "met" : "NOT met")
            << "; listing order " << (order_kept ? "kept" : "NOT kept") << "\n";
  return worst <= goal && order_kept ? 0 : 1;
}
