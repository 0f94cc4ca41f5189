// The per-user home directory of the toolkit, shared by the model store and the server's
// configuration so that both always name the same folder.
#pragma once

#include <filesystem>

namespace tavrin {

// TAVRIN_ANPR_HOME when set and not empty, used exactly as given (no "~" expansion, not
// made absolute); otherwise the user's home directory joined with ".tavrin" and "anpr".
// Creates nothing.
[[nodiscard]] std::filesystem::path anpr_home();

// The user's home directory: $HOME when set, else the password database's entry.
[[nodiscard]] std::filesystem::path user_home();

}  // namespace tavrin
