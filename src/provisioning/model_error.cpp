#include "provisioning/model_error.hpp"

#include "provisioning/model_store.hpp"

namespace tavrin::provisioning::detail {

std::string could_not_download_message(std::string_view file_name) {
  return "Could not download " + std::string(file_name) +
         ". Check the internet connection and run again.";
}

std::string incomplete_download_message(std::string_view file_name) {
  return "The download of " + std::string(file_name) + " was incomplete or altered. Run again.";
}

std::string no_download_address_message(std::string_view file_name) {
  std::string message =
      "No usable download address was received for " + std::string(file_name) + ".";
  if (!v17_store_base()) {
    message += " Set TAVRIN_ANPR_MODEL_STORE to the HTTPS address of the model store.";
  }
  return message;
}

}  // namespace tavrin::provisioning::detail
