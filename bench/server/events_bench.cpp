// Live-event latency: 32 clients hold GET /api/events open on a server in this process
// (127.0.0.1, a free port) while 1,000 log entries are made, one every 2 ms, each carrying
// the moment it was made; every client measures when each entry reaches it. The goal: every
// entry on every stream within 50 ms at the 99th percentile. Entries come from add_log, the
// same path a watchlist add's log line takes. The machine's other load counts against the
// figures. The console lines of the entries go to standard output; the figures to standard
// error.
//
//   events_bench [--entries N] [--streams S] > /dev/null
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_factory.hpp"
#include "config/server_config.hpp"
#include "server/http/http_server.hpp"
#include "server/state/add_log.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMarker = "\"message\": \"bench ";

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::fprintf(stderr, "cannot connect\n");
    std::exit(1);
  }
  const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// Reads one stream until `expected` entries arrived or `until`; records each latency.
void read_stream(int fd, int expected, Clock::time_point until, std::atomic<int>& connected,
                 std::vector<std::int64_t>& latencies) {
  std::string pending;
  bool seen_connected = false;
  int got = 0;
  char buffer[65536];
  while (got < expected && Clock::now() < until) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    const std::int64_t arrived = now_us();
    pending.append(buffer, static_cast<std::size_t>(n));
    if (!seen_connected && pending.find("event: connected") != std::string::npos) {
      seen_connected = true;
      ++connected;
    }
    // Only whole events: up to the last blank line.
    const auto whole = pending.rfind("\n\n");
    if (whole == std::string::npos) continue;
    const std::string_view events(pending.data(), whole);
    std::size_t at = 0;
    while ((at = events.find(kMarker, at)) != std::string_view::npos) {
      at += std::strlen(kMarker);
      latencies.push_back(arrived - std::atoll(pending.c_str() + at));
      ++got;
    }
    pending.erase(0, whole + 2);
  }
}

int option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = option(argc, argv, "--entries", 1000);
  const int streams = option(argc, argv, "--streams", 32);
  tavrin::testing::TempDir home("tavrin-events-bench");
  setenv("TAVRIN_ANPR_HOME", home.path().c_str(), 1);
  tavrin::ServerConfig config = tavrin::get_default_config();
  config["health"]["enabled"] = false;
  const auto app = tavrin::server::create_app(config);
  tavrin::http::HttpServer server(app->handler(), app->gate());
  const int port = server.bind("127.0.0.1", 0);
  std::thread serving([&] { server.listen(); });

  std::atomic<int> connected{0};
  std::vector<std::vector<std::int64_t>> latencies(static_cast<std::size_t>(streams));
  std::vector<std::thread> clients;
  const auto until = Clock::now() + std::chrono::seconds(60);
  std::vector<int> sockets;
  for (int i = 0; i < streams; ++i) sockets.push_back(connect_loopback(port));
  for (int i = 0; i < streams; ++i) {
    clients.emplace_back(read_stream, sockets[static_cast<std::size_t>(i)], entries, until,
                         std::ref(connected), std::ref(latencies[static_cast<std::size_t>(i)]));
  }
  while (connected < streams && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  for (int i = 0; i < entries; ++i) {
    tavrin::server::add_log("bench " + std::to_string(now_us()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& client : clients) client.join();
  for (const int fd : sockets) close(fd);
  server.stop();
  serving.join();

  std::vector<std::int64_t> all;
  for (const auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) {
    return all.empty() ? 0.0 : static_cast<double>(all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))]) / 1000.0;
  };
  std::fprintf(stderr,
               "streams=%d entries=%d delivered=%zu of %d  latency ms: p50=%.2f p99=%.2f max=%.2f  "
               "goal p99 <= 50: %s\n",
               streams, entries, all.size(), streams * entries, at(0.5), at(0.99), at(1.0),
               at(0.99) <= 50.0 && all.size() == static_cast<std::size_t>(streams * entries) ? "met" : "NOT met");
  return 0;
}
