// The five tools that agents are offered (`TOOLS`): name, description and input schema of
// each, in their fixed order, as agents receive them.
//
//   Json tools = tool_catalog();   // [{"name": "detect_plate", "description": ..., "inputSchema": ...}, ...]
#pragma once

#include "mcp/json_rpc.hpp"

namespace tavrin::mcp {

// A new list on each call.
[[nodiscard]] Json tool_catalog();

}  // namespace tavrin::mcp
