// The browser side of the server: GET / answers the dashboard page (the sign-in hint for a
// caller who is not signed in), GET /api/images/{filename} the result images that the
// recognition pipeline stored.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"

namespace tavrin::server {

// The file that GET /api/images/{name} may send from `images_dir`: the last path component
// of `name`, when it is a regular file lying directly in that folder after every link is
// resolved (a link that leads out of the folder is refused like a missing file).
[[nodiscard]] std::optional<std::filesystem::path> stored_image_path(
    const std::filesystem::path& images_dir, std::string_view name);

// What GET / answers from `share_dir`: the sign-in hint for a caller who is not signed in,
// else the template read now, or the fallback page without one.
[[nodiscard]] http::Response dashboard_page(bool signed_in, const std::filesystem::path& share_dir);

// The route: dashboard_page from the share folder beside the program.
[[nodiscard]] http::Response dashboard(http::Request& request);

// 404 "Image storage not configured" before start-up, 404 "Image not found" for anything
// but a stored file; otherwise the bytes as image/jpeg, whatever they hold.
[[nodiscard]] http::Response serve_image(http::Request& request);

// Routes 3-4 of the table.
void add_dashboard_routes(http::Router& router);

}  // namespace tavrin::server
