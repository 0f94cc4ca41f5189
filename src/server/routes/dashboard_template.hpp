// Where the dashboard page lives: "dashboard.html" under the server's share folder
// (<program folder>/../share/tavrin-anpr in a build tree and an installation), first in
// "server/templates", then in "templates". Read at every request, so an edited page shows
// at the next load without a restart.
//
//   auto page = read_dashboard_template(server_share_dir());  // nullopt: no template
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::server {

// The page served when no template is found.
inline constexpr const char* kDashboardFallback =
    "<h1>Tavrin ANPR Server</h1><p>Dashboard template not found. API available at "
    "<a href='/docs'>/docs</a></p>";

// The share folder beside the program (or library) the server code is linked into.
[[nodiscard]] std::filesystem::path server_share_dir();

// The template file to serve from `share_dir`: the first location that holds one, else none.
[[nodiscard]] std::optional<std::filesystem::path> dashboard_template_path(
    const std::filesystem::path& share_dir);

// The chosen template's whole content, unchanged; none when there is no template or it cannot
// be read.
[[nodiscard]] std::optional<std::string> read_dashboard_template(
    const std::filesystem::path& share_dir);

}  // namespace tavrin::server
