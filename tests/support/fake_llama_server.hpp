// A stand-in for llama-server's HTTP side, for tests: GET /health answers 503 a given number
// of times, then 200 (or 503 for ever); POST /v1/chat/completions answers from a script of
// replies, one per request (the last one repeats), and records every request body.
//
//   FakeLlamaServer fake;
//   fake.set_replies({FakeLlamaServer::content_reply("{\"make\": \"Kia\"}")});
//   LoopbackServer<httplib::Server> http;  fake.install(http.server());  http.start();
//
// The program `fake_llama_server` wraps it for tests that start a real child: it accepts only
// llama-server's fifteen-item command line (or "--version") and is steered by environment
// variables (see fake_llama_server_main.cpp).
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

class FakeLlamaServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;  // sent as it is, as application/json
    std::chrono::milliseconds delay{0};
  };

  // A 200 reply whose choices[0].message.content is `content` (a text or null).
  [[nodiscard]] static Reply content_reply(const nlohmann::json& content);
  // The script as the program reads it: a JSON list of {"status", "body" (any JSON, or
  // "raw": text), "content", "delay_ms"}; "content" builds the body as content_reply does.
  [[nodiscard]] static std::vector<Reply> replies_from_json(const nlohmann::json& script);

  // Registers the two routes on `server`.
  void install(httplib::Server& server);

  void set_replies(std::vector<Reply> replies);
  // How many health probes answer 503 before the first 200; nullopt: never 200.
  void set_health_failures(std::optional<int> failures);

  [[nodiscard]] std::vector<std::string> chat_bodies() const;
  [[nodiscard]] int health_requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Reply> replies_{content_reply("{}")};
  std::size_t next_reply_ = 0;
  std::optional<int> health_failures_ = 0;
  int health_count_ = 0;
  std::vector<std::string> chat_bodies_;
};

}  // namespace tavrin::testing
