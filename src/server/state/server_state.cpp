#include "server/state/server_state.hpp"

#include <string>

#include "core/float_text.hpp"
#include "core/package_version.hpp"
#include "core/timestamp.hpp"
#include "core/version.hpp"

namespace tavrin::server {
namespace {

// Made when the program starts, as the server module's state is made when it loads, so
// that uptimes count from then.
[[maybe_unused]] const ServerState& made_at_start = state();

}  // namespace

ServerState::ServerState()
    : start_time(unix_time_now()),
      config(std::make_shared<ConfigHolder>(ServerConfig::object())) {}

double ServerState::uptime() const { return round_to(unix_time_now() - start_time, 2); }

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
