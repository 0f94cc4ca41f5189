// Creating the toolkit's own folders (the home directory, its "server" folder, the model
// store, the detection store's folder) so that only their owner may enter or change them:
// another local user must not be able to swap a settings file, token or model inside.
//
//   create_private_directories(get_config_dir());  // missing folders made with mode 700
#pragma once

#include <filesystem>
#include <system_error>

namespace tavrin {

// Creates `directory` and every missing parent, each with permission bits 700 whatever the
// umask; folders that exist keep their mode. Returns true when it created the last one.
// Throws std::filesystem::filesystem_error when a folder cannot be made or a part of the
// path is no folder. Thread-safe: a folder made meanwhile by someone else is fine.
bool create_private_directories(const std::filesystem::path& directory);

// The same, reporting failures through `error` instead.
bool create_private_directories(const std::filesystem::path& directory,
                                std::error_code& error) noexcept;

}  // namespace tavrin
