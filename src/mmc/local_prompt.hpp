// The instruction sent with every vehicle picture to the local vision-language model: it
// asks for one JSON object with the seven field words (make, model, color, type, plate,
// plate_nation, vehicle_side) as texts and a numeric "<word>_conf" for each.
#pragma once

#include <string>

namespace tavrin::mmc {

[[nodiscard]] const std::string& local_prompt();

}  // namespace tavrin::mmc
