/*
 * Builds the texts that V17ModelError carries to the user. The functions only compose strings and
 * leave throwing to the caller; the one for a missing address also reads the store setting, so its
 * text depends on the environment at that moment.
 */
#include "provisioning/model_error.hpp"

#include "core/http_client.hpp"
#include "core/name_text.hpp"
#include "provisioning/model_store.hpp"

namespace tavrin::provisioning::detail {

std::string could_not_download_message(std::string_view file_name) {
  return "Could not download " + std::string(file_name) +
         ". Check the internet connection and run again.";
}

std::string transfer_failure_message(std::string_view file_name, const std::exception& error) {
  // Works on the dynamic type, so callers must pass the exception as caught by reference; a copy
  // made as std::exception would lose the certificate details.
  const auto* http_error = dynamic_cast<const http::HttpError*>(&error);
  if (http_error != nullptr && http_error->certificate_refused()) {
    return "Could not download " + std::string(file_name) + ": " + http_error->what() + ".";
  }
  return could_not_download_message(file_name);
}

std::string model_place_taken_message(const std::filesystem::path& path, bool by_folder) {
  return std::string("The model store holds ") + (by_folder ? "a folder" : "something that is no file") +
         " where a model file belongs: " + printable_name(path.string()) +
         ". Remove it and run again.";
}

std::string incomplete_download_message(std::string_view file_name) {
  return "The download of " + std::string(file_name) + " was incomplete or altered. Run again.";
}

std::string no_download_address_message(std::string_view file_name) {
  std::string message =
      "No usable download address was received for " + std::string(file_name) + ".";
  // With a usable store set, the first sentence stands alone. Otherwise the advice to set it
  // follows, preceded by the rejected value if there was one.
  if (!v17_store_base()) {
    if (const auto ignored = ignored_store_setting()) {
      message += " TAVRIN_ANPR_MODEL_STORE was ignored: '" + printable_name(*ignored) +
                 "' is not an https:// address.";
    }
    message += " Set TAVRIN_ANPR_MODEL_STORE to the HTTPS address of the model store.";
  }
  return message;
}

}  // namespace tavrin::provisioning::detail
