// Where the cloud make/model/colour service is: its enrichment address and the name of the
// header that carries the optional secret, both deployment settings, and the address of its
// usage query, which the cloud client and the server's usage refresh both send.
//
//   const auto settings = tavrin::mmc::cloud_settings_from_env();
//   const std::string usage = tavrin::mmc::usage_request_url(
//       tavrin::mmc::usage_address(settings.url), user_id, signature);
#pragma once

#include <string>
#include <string_view>

namespace tavrin::mmc {

struct CloudSettings {
  std::string url;            // the enrichment endpoint; empty: the service is unavailable
  std::string secret_header;  // the secret's header name; empty: the secret is never sent
};

// The header name when TAVRIN_MMC_SECRET_HEADER is not set.
inline constexpr std::string_view kDefaultSecretHeader = "X-MMC-Secret";

// TAVRIN_MMC_URL (unset: empty; there is no built-in address) and TAVRIN_MMC_SECRET_HEADER
// (unset: kDefaultSecretHeader; set but empty: no header). Read afresh at every call.
[[nodiscard]] CloudSettings cloud_settings_from_env();

// The text of `url` before its first "/v1/" (all of it when there is none), followed by
// "/v1/mmc/usage".
[[nodiscard]] std::string usage_address(std::string_view url);

// `address` + "?" + the form-encoded user_id and signature, in this order. The result
// carries the signature: it must never be logged or shown.
[[nodiscard]] std::string usage_request_url(std::string_view address, const std::string& user_id,
                                            const std::string& signature);

}  // namespace tavrin::mmc
