// Where the toolkit keeps its per-user state: the home directory (shared with the model
// store) and the server's configuration directory inside it. Nothing here touches the disk.
//
//   tavrin::get_config_dir() / "server_history.db"
#pragma once

#include <filesystem>

namespace tavrin {

// TAVRIN_ANPR_HOME when set and not empty, taken literally (a relative value stays
// relative); otherwise ~/.tavrin/anpr. Reads the environment at every call.
[[nodiscard]] std::filesystem::path get_anpr_home();

// The home directory joined with "server".
[[nodiscard]] std::filesystem::path get_config_dir();

}  // namespace tavrin
