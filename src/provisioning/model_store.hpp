// Where model files live: the per-user model store, the copies shipped with the
// installation, the setting that names the remote model store, and how the store is asked.
// Every function reads the environment afresh and creates nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace tavrin::provisioning::detail {

// Model files are hashed, copied and downloaded in pieces of this size.
inline constexpr std::size_t kChunkSize = 1048576;

// Seconds allowed to connect to the store, and for a transfer to stall without a byte.
inline constexpr long kNetworkTimeoutSeconds = 60;

// <home>/models/v17/<file_name>.
[[nodiscard]] std::filesystem::path v17_model_path(std::string_view file_name);

// The temporary name a fetch of <file_name> writes to: the store path, ".part" and the
// process id, so that processes fetching the same file at once never share it.
[[nodiscard]] std::filesystem::path v17_temporary_path(std::string_view file_name);

// The HTTPS base address of the model store's v17 folder, from TAVRIN_ANPR_MODEL_STORE (a
// "/" is added when it does not end in one). nullopt when the setting is unset, empty or
// not an https:// address: there is no built-in store.
[[nodiscard]] std::optional<std::string> v17_store_base();

// TAVRIN_ANPR_MODEL_STORE when it is set and not empty but not an https:// address (a
// plain-HTTP address or no address at all), so that messages can say it was ignored.
[[nodiscard]] std::optional<std::string> ignored_store_setting();

// The folder with the model files shipped with the installation and their catalog.json:
// TAVRIN_ANPR_SHIPPED_MODELS when set and not empty, else the folder found beside the
// program or library that contains this code (see shipped_models_dir_beside).
[[nodiscard]] std::filesystem::path shipped_models_dir();

// The shipped models that belong with code in `image_dir`: <image_dir>/models when it holds
// a catalog.json (the Python package carries its models inside its own folder, so that
// a copy of the package works anywhere), else <image_dir>/../share/tavrin-anpr/models (the
// programs in bin/ of a build tree or an installation prefix).
[[nodiscard]] std::filesystem::path shipped_models_dir_beside(
    const std::filesystem::path& image_dir);

// A GET of `url` as the model store is asked: HTTPS only, also across redirects (which are
// followed), with the product's User-Agent; connecting and each stall of the transfer time
// out after kNetworkTimeoutSeconds.
[[nodiscard]] http::ClientRequest store_request(const std::string& url);

}  // namespace tavrin::provisioning::detail
