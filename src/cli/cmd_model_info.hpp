// `tv-anpr model-info`: the fixed list of models, regions, back-ends and examples. Nothing
// is read from the recognition library, the model store or the installed runtime.
#pragma once

#include <ostream>

#include "cli/parsed_args.hpp"

namespace tavrin::cli {

// Prints the model information. The record is not read.
void cmd_model_info(const ParsedArgs& args, std::ostream& out);

}  // namespace tavrin::cli
