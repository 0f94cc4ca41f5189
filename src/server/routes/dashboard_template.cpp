/*
 * Finds the page template by trying two fixed places in order and reads it whole, turning each
 * failure it detects into an empty optional so that the caller chooses the substitute page.
 */
#include "server/routes/dashboard_template.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/image_dir.hpp"

namespace tavrin::server {

std::filesystem::path server_share_dir() {
  // A program in /opt/app/bin gets /opt/app/share/tavrin-anpr.
  return own_image_dir().parent_path() / "share" / "tavrin-anpr";
}

std::optional<std::filesystem::path> dashboard_template_path(
    const std::filesystem::path& share_dir) {
  for (const auto& candidate : {share_dir / "server" / "templates" / "dashboard.html",
                                share_dir / "templates" / "dashboard.html"}) {
    // With an error_code the test does not throw, so a place that cannot be examined is passed
    // over.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> read_dashboard_template(const std::filesystem::path& share_dir) {
  const auto path = dashboard_template_path(share_dir);
  if (!path) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace tavrin::server
