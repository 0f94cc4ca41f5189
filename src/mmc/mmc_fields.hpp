// The fixed make/model/colour record of one plate, as the local back-end builds it from a
// vision-language model's JSON answer: for each field word, its text under "mmc_<word>" and
// its confidence under "mmc_<word>_conf".
//
//   MMCFields fields = tavrin::mmc::to_mmc(parse_json_text(answer));
//   fields["mmc_make"];  // "Toyota", or "unknown" when the answer has no "make"
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "recognition/pipeline_interfaces.hpp"

namespace tavrin::mmc {

// The field words of an answer, in the order of the record's keys.
inline constexpr std::array<std::string_view, 7> FIELDS = {
    "make", "model", "color", "type", "plate", "plate_nation", "vehicle_side"};

// Maps an answer record to the fourteen keys, in FIELDS order, each text followed by its
// confidence. A missing text is "unknown" ("" for "plate"); line breaks become spaces and the
// outer white space goes; values that are not text are stored in their JSON text form. A
// confidence is a number or a text holding one, rounded to 2 decimals; anything else,
// and a non-finite number, gives 0.0. Keys are matched exactly; other keys are ignored.
// Throws TypeError when `answer` is not a record. Thread-safe.
[[nodiscard]] MMCFields to_mmc(const nlohmann::ordered_json& answer);

}  // namespace tavrin::mmc
