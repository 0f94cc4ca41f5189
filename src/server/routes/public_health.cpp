/*
 * Copies only listed keys into a new object, so a key added to the full record stays hidden until
 * it is listed.
 */
#include "server/routes/public_health.hpp"

namespace tavrin::server {

nlohmann::ordered_json public_health(const nlohmann::ordered_json& full) {
  nlohmann::ordered_json shown = nlohmann::ordered_json::object();
  for (const std::string_view key : kPublicHealth) {
    const std::string name(key);
    shown[name] = full.is_object() && full.contains(name) ? full[name] : nullptr;
  }
  return shown;
}

}  // namespace tavrin::server
