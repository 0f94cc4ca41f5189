// Reading the answers of the cloud make/model/colour service: the JSON object of a success,
// the "message" of an error answer, and the text form in which a reply value appears in a
// failure message.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin::mmc {

// The reply body as a JSON object. Throws ValueError when it is not UTF-8 JSON or not an
// object; the message never quotes the body.
[[nodiscard]] nlohmann::ordered_json reply_object(std::string_view body);

// The "message" of an error answer's body (undecodable bytes replaced), as text; "" when
// the body is empty, not JSON, not an object, or its message is missing or empty.
[[nodiscard]] std::string error_message(std::string_view body);

// Whether a reply value counts as present: not null, false, zero, "" or an empty list or
// record.
[[nodiscard]] bool is_set(const nlohmann::ordered_json& value);

// A reply value inside a message: a text as it is, anything else as its JSON text.
[[nodiscard]] std::string text_of(const nlohmann::ordered_json& value);

}  // namespace tavrin::mmc
