#include "mmc/cloud_endpoint.hpp"

#include <cstdlib>

#include "core/form_encoding.hpp"

namespace tavrin::mmc {

CloudSettings cloud_settings_from_env() {
  CloudSettings settings;
  if (const char* url = std::getenv("TAVRIN_MMC_URL"); url != nullptr) settings.url = url;
  const char* header = std::getenv("TAVRIN_MMC_SECRET_HEADER");
  settings.secret_header =
      header != nullptr ? std::string(header) : std::string(kDefaultSecretHeader);
  return settings;
}

std::string usage_address(std::string_view url) {
  const auto version = url.find("/v1/");
  return std::string(url.substr(0, version)) + "/v1/mmc/usage";
}

std::string usage_request_url(std::string_view address, const std::string& user_id,
                              const std::string& signature) {
  return std::string(address) + "?" + form_encode({{"user_id", user_id}, {"signature", signature}});
}

}  // namespace tavrin::mmc
