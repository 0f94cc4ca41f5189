/*
 * Derives the local paths, the store's base address and the request settings that the catalogue
 * and fetch code share. Nothing is cached, so a changed environment variable takes effect at the
 * next call, even in the middle of a longer operation.
 */
#include "provisioning/model_store.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "core/home_dir.hpp"
#include "core/image_dir.hpp"
#include "core/version.hpp"

namespace tavrin::provisioning::detail {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool starts_with_https(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    // The scheme may be in any letter case. The cast is needed because tolower is undefined for
    // negative char values.
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path v17_model_path(std::string_view file_name) {
  return anpr_home() / "models" / "v17" / file_name;
}

std::filesystem::path v17_temporary_path(std::string_view file_name) {
  auto path = v17_model_path(file_name);
  // Appending to the name keeps the temporary file in the same folder as its target, as in
  // a.dat.part4711 for process 4711, so the final rename stays within one folder.
  path += ".part" + std::to_string(getpid());
  return path;
}

std::optional<std::string> v17_store_base() {
  auto base = non_empty_env("TAVRIN_ANPR_MODEL_STORE");
  if (!base || !starts_with_https(*base)) return std::nullopt;
  // Callers append "catalog.json" or "g3/..." directly. back() is valid because the scheme test
  // guarantees at least eight characters.
  if (base->back() != '/') *base += '/';
  return base;
}

std::optional<std::string> ignored_store_setting() {
  auto setting = non_empty_env("TAVRIN_ANPR_MODEL_STORE");
  if (!setting || starts_with_https(*setting)) return std::nullopt;
  return setting;
}

std::filesystem::path shipped_models_dir() {
  if (auto dir = non_empty_env("TAVRIN_ANPR_SHIPPED_MODELS")) return *dir;
  return shipped_models_dir_beside(own_image_dir());
}

std::filesystem::path shipped_models_dir_beside(const std::filesystem::path& image_dir) {
  auto carried = image_dir / "models";
  std::error_code ec;
  // The error code form makes a folder that cannot be examined count as having no catalogue, so
  // the second location is used.
  if (std::filesystem::is_regular_file(carried / "catalog.json", ec)) return carried;
  // For code in /opt/x/bin this gives /opt/x/share/tavrin-anpr/models.
  return image_dir.parent_path() / "share" / "tavrin-anpr" / "models";
}

http::ClientRequest store_request(const std::string& url) {
  http::ClientRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string("tavrin-anpr/") + kVersion}};
  request.follow_redirects = true;
  // Both limits concern waiting, not total time, so a slow download that keeps delivering bytes is
  // not cut off by them.
  request.connect_timeout = std::chrono::seconds(kNetworkTimeoutSeconds);
  request.stall_timeout = std::chrono::seconds(kNetworkTimeoutSeconds);
  return request;
}

}  // namespace tavrin::provisioning::detail
