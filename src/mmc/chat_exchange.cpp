/*
 * Builds the request for a vision chat and takes the answer apart again. reply_content() digs the
 * message content out of the parsed reply, and extract_json() then finds the object within it.
 * Model text may surround the JSON with other words, which is why the second step searches for
 * braces.
 */
#include "mmc/chat_exchange.hpp"

#include <openssl/evp.h>

#include <vector>

#include "core/errors.hpp"
#include "core/json_text.hpp"

namespace tavrin::mmc {
namespace {

// Standard base64 with padding and no line breaks.
std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun: 4 bytes need 8. EVP_EncodeBlock also writes a
  // closing NUL, which falls on the string's own terminator.
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

}  // namespace

std::string chat_request_body(std::string_view jpeg, const std::string& prompt, int max_tokens) {
  using nlohmann::ordered_json;
  ordered_json image = {{"type", "image_url"},
                        {"image_url", {{"url", "data:image/jpeg;base64," + base64(jpeg)}}}};
  ordered_json text = {{"type", "text"}, {"text", prompt}};
  ordered_json message = {{"role", "user"}, {"content", ordered_json::array({image, text})}};
  const ordered_json body = {{"messages", ordered_json::array({message})},
                             {"temperature", 0},
                             {"max_tokens", max_tokens}};
  return to_json_text(body);
}

nlohmann::ordered_json reply_content(const nlohmann::ordered_json& reply) {
  const auto missing = [] {
    return RuntimeError("llama-server reply without choices[0].message.content");
  };
  // On a const value, operator[] with an absent key is undefined behaviour, so each member is
  // checked before it is read.
  if (!reply.is_object() || !reply.contains("choices")) throw missing();
  const auto& choices = reply["choices"];
  if (!choices.is_array() || choices.empty() || !choices[0].is_object()) throw missing();
  const auto message = choices[0].find("message");
  // The end test must come first, since the later tests dereference the iterator.
  if (message == choices[0].end() || !message->is_object() || !message->contains("content")) {
    throw missing();
  }
  return (*message)["content"];
}

nlohmann::ordered_json extract_json(const nlohmann::ordered_json& content) {
  if (content.is_null() || (content.is_string() && content.get_ref<const std::string&>().empty())) {
    throw ValueError("empty");
  }
  if (!content.is_string()) throw TypeError("the reply content is not text");
  const auto& text = content.get_ref<const std::string&>();
  const std::size_t first = text.find('{');
  const std::size_t last = text.rfind('}');
  // Also catches a "}" that stands before the only "{", where the span would run backwards.
  if (first == std::string::npos || last == std::string::npos || first >= last) {
    throw ValueError("no json");
  }
  // 'Sure: {"a":1} ok' gives {"a":1}. Two separate objects fall into one span, which the parser
  // then refuses.
  return parse_json_text(std::string_view(text).substr(first, last - first + 1));
}

}  // namespace tavrin::mmc
