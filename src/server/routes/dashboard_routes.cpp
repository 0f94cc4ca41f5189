/*
 * Answers browser requests from disk, reading the page or the image anew each time and caching
 * nothing here. The folders come from the server's own state and program location; only the image
 * name comes from the caller, so serve_image puts it through stored_image_path before opening
 * anything. Image failures leave as a 404 HttpError, while a missing page template still gives a
 * normal page.
 */
#include "server/routes/dashboard_routes.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "server/guard/sign_in_pages.hpp"
#include "server/http/http_error.hpp"
#include "server/routes/dashboard_template.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {

std::optional<std::filesystem::path> stored_image_path(const std::filesystem::path& images_dir,
                                                       std::string_view name) {
  // "a/b/car.jpg" is cut to "car.jpg"; a name that ends in a slash becomes empty and is refused
  // below.
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code error;
  const auto folder = std::filesystem::canonical(images_dir, error);
  if (error) return std::nullopt;
  // The parent comparison works only because both paths are canonical. A file that does not exist
  // already fails here.
  const auto file = std::filesystem::canonical(folder / name, error);
  if (error || file.parent_path() != folder) return std::nullopt;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

http::Response dashboard_page(bool signed_in, const std::filesystem::path& share_dir) {
  if (!signed_in) return http::Response::html(std::string(kSignInHint));
  auto page = read_dashboard_template(share_dir);
  return http::Response::html(page ? std::move(*page) : std::string(kDashboardFallback));
}

http::Response dashboard(http::Request& request) {
  return dashboard_page(request.signed_in, server_share_dir());
}

http::Response serve_image(http::Request& request) {
  const auto results = state().results_dir.get();
  if (!results) throw http::HttpError(404, "Image storage not configured");
  const auto path = stored_image_path(*results / "images", request.path_param("filename").value_or(""));
  if (!path) throw http::HttpError(404, "Image not found");
  // The file can disappear or be unreadable after the check above, so a failed open gets the same
  // 404.
  std::ifstream file(*path, std::ios::binary);
  if (!file) throw http::HttpError(404, "Image not found");
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return http::Response::bytes(std::move(bytes), "image/jpeg");
}

void add_dashboard_routes(http::Router& router) {
  router.add(http::Route("GET", "/", "dashboard", dashboard).answers_html());
  router.add(http::Route("GET", "/api/images/{filename}", "serve_image", serve_image)
                 .in_group("Images")
                 .with_params({http::path_param("filename", http::ParamType::kText)}));
}

}  // namespace tavrin::server
