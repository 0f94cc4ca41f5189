// One exchange with a llama-server's chat-completion endpoint: the request body that sends a
// JPEG picture with the instruction prompt, the text of the reply, and the JSON object taken
// out of that text.
//
//   std::string body = tavrin::mmc::chat_request_body(jpeg, prompt, 160);
//   auto content = tavrin::mmc::reply_content(parse_json_text(reply_body));
//   MMCFields fields = to_mmc(tavrin::mmc::extract_json(content));
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin::mmc {

// {"messages": [{"role": "user", "content": [{"type": "image_url", "image_url": {"url":
// "data:image/jpeg;base64,..."}}, {"type": "text", "text": prompt}]}], "temperature": 0,
// "max_tokens": max_tokens}, as one line of ASCII JSON text.
[[nodiscard]] std::string chat_request_body(std::string_view jpeg, const std::string& prompt,
                                            int max_tokens);

// reply["choices"][0]["message"]["content"], whatever its kind (a text, or null). Throws
// RuntimeError when the reply lacks one of these members.
[[nodiscard]] nlohmann::ordered_json reply_content(const nlohmann::ordered_json& reply);

// The span from the first "{" to the last "}" of `content`, parsed. Throws ValueError
// "empty" for null or empty content, "no json" without such a span, the parser's ValueError
// when the span is not JSON, and TypeError for content that is not text.
[[nodiscard]] nlohmann::ordered_json extract_json(const nlohmann::ordered_json& content);

}  // namespace tavrin::mmc
