/*
 * Registers handlers on a server owned by the caller and answers from state that tests can change
 * while it runs. Health answers depend on a running probe count, chat answers on a position in the
 * reply list. One mutex guards all of that state. The handlers keep a pointer to this object, so
 * it must outlive the serving.
 */
#include "support/fake_llama_server.hpp"

#include <thread>

namespace tavrin::testing {

FakeLlamaServer::Reply FakeLlamaServer::content_reply(const nlohmann::json& content) {
  const nlohmann::json body = {{"choices", {{{"message", {{"content", content}}}}}}};
  return {200, body.dump(), std::chrono::milliseconds(0)};
}

std::vector<FakeLlamaServer::Reply> FakeLlamaServer::replies_from_json(
    const nlohmann::json& script) {
  std::vector<Reply> replies;
  for (const auto& item : script) {
    // Later keys win: "raw" replaces "body", which replaces "content". A "status" is laid over any
    // of them, so {"content": "a", "status": 500} sends the content body with status 500.
    Reply reply = item.contains("content") ? content_reply(item["content"]) : Reply{};
    if (item.contains("body")) reply.body = item["body"].dump();
    if (item.contains("raw")) reply.body = item["raw"].get<std::string>();
    reply.status = item.value("status", reply.status);
    reply.delay = std::chrono::milliseconds(item.value("delay_ms", 0));
    replies.push_back(std::move(reply));
  }
  return replies;
}

void FakeLlamaServer::install(httplib::Server& server) {
  server.Get("/health", [this](const httplib::Request&, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    ++health_count_;
    // With 2 failures, probes 1 and 2 get 503 and probe 3 gets 200. An empty optional is never
    // ready.
    const bool ready = health_failures_ && health_count_ > *health_failures_;
    response.status = ready ? 200 : 503;
    response.set_content(ready ? R"({"status":"ok"})" : R"({"error":"loading model"})",
                         "application/json");
  });
  server.Post("/v1/chat/completions",
              [this](const httplib::Request& request, httplib::Response& response) {
                Reply reply;
                {
                  const std::lock_guard lock(mutex_);
                  chat_bodies_.push_back(request.body);
                  // With two replies the indices run 0, 1, 1, and so on. The list must not be
                  // empty, or size() - 1 would wrap around.
                  reply = replies_[std::min(next_reply_, replies_.size() - 1)];
                  ++next_reply_;
                }
                // The wait happens after the lock is released, so a delayed reply does not hold up
                // health probes or other chats.
                std::this_thread::sleep_for(reply.delay);
                response.status = reply.status;
                response.set_content(reply.body, "application/json");
              });
}

void FakeLlamaServer::set_replies(std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  if (replies.empty()) replies.push_back(content_reply("{}"));
  replies_ = std::move(replies);
  next_reply_ = 0;
}

void FakeLlamaServer::set_health_failures(std::optional<int> failures) {
  const std::lock_guard lock(mutex_);
  health_failures_ = failures;
}

std::vector<std::string> FakeLlamaServer::chat_bodies() const {
  const std::lock_guard lock(mutex_);
  return chat_bodies_;
}

int FakeLlamaServer::health_requests() const {
  const std::lock_guard lock(mutex_);
  return health_count_;
}

}  // namespace tavrin::testing
