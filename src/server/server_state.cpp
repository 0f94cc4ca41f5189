#include "server/server_state.hpp"

#include <chrono>

#include "core/package_version.hpp"
#include "core/version.hpp"

namespace tavrin::server {
namespace {

double seconds_since_epoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Made when the program starts, as the server module's state is made when it loads, so
// that uptimes count from then.
[[maybe_unused]] const ServerState& made_at_start = state();

}  // namespace

ServerState::ServerState()
    : start_time(seconds_since_epoch()),
      config(std::make_shared<ConfigHolder>(ServerConfig::object())) {}

ServerState& state() {
  static ServerState instance;
  return instance;
}

SubscriberList& sse_subscribers() {
  static SubscriberList subscribers;
  return subscribers;
}

const char* pkg_version() noexcept {
  // An installed version carries its VERSION file; read once, as the server starts.
  static const std::string version = [] {
    try {
      return package_version();
    } catch (...) {
      return std::string(kVersion);
    }
  }();
  return version.c_str();
}

}  // namespace tavrin::server
