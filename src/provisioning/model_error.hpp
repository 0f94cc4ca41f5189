// The provisioning error and the user messages it carries. V17ModelError never leaves the
// module: the public entry points turn it into a plain ValueError with the same message.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace tavrin::provisioning::detail {

// A failure with a message meant for the user as it is.
class V17ModelError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The transfer failed: no connection, TLS, HTTP status, refused redirect, time-out, write.
[[nodiscard]] std::string could_not_download_message(std::string_view file_name);

// The message for a failed transfer of `file_name`: what was wrong with the server's
// certificate when that was the cause, else could_not_download_message.
[[nodiscard]] std::string transfer_failure_message(std::string_view file_name,
                                                   const std::exception& error);

// A model file's place in the store is taken by a folder or another thing that is no file.
[[nodiscard]] std::string model_place_taken_message(const std::filesystem::path& path,
                                                    bool by_folder);

// The data that arrived had the wrong length or digest.
[[nodiscard]] std::string incomplete_download_message(std::string_view file_name);

// No usable download address for the file; says how to set the store when none is set.
[[nodiscard]] std::string no_download_address_message(std::string_view file_name);

}  // namespace tavrin::provisioning::detail
