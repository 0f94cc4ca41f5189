#include "mmc/cloud_reply.hpp"

#include "core/errors.hpp"
#include "core/json_text.hpp"

namespace tavrin::mmc {
namespace {

// The bytes as UTF-8 text with every ill-formed sequence replaced by U+FFFD: the JSON
// library's replacing string writer does the decoding, its reader gives the text back.
std::string replace_undecodable(std::string_view bytes) {
  const std::string quoted = nlohmann::json(std::string(bytes))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace

nlohmann::ordered_json reply_object(std::string_view body) {
  nlohmann::ordered_json reply;
  try {
    reply = parse_json_text(body);
  } catch (const ValueError&) {
    throw ValueError("the reply is not JSON");
  }
  if (!reply.is_object()) throw ValueError("the reply is not a JSON object");
  return reply;
}

std::string error_message(std::string_view body) {
  try {
    const std::string text = replace_undecodable(body);
    if (text.empty()) return "";
    const auto reply = parse_json_text(text);
    if (!reply.is_object()) return "";
    const auto message = reply.find("message");
    if (message == reply.end() || !is_set(*message)) return "";
    return text_of(*message);
  } catch (const std::exception&) {
    return "";
  }
}

bool is_set(const nlohmann::ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();  // lists and records
}

std::string text_of(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : to_json_text(value);
}

}  // namespace tavrin::mmc
