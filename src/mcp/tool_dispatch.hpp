// What each agent tool does (`_dispatch_tool`) against the running server: its state,
// recognition pipeline, health monitor and store, looked up afresh at every call; and the
// compact plate summary of the two recognition tools (`_format_detection`).
//
//   Json regions = dispatch_tool("list_regions", Json::object());  // {"major_regions": [...]}
//   Json summary = format_detection(process_image(bytes, "mcp-agent"));
#pragma once

#include <string>

#include "mcp/json_rpc.hpp"
#include "server/pipeline/pipeline_records.hpp"

namespace tavrin::mcp {

// The client address that agent recognitions are logged with.
inline constexpr const char* kAgentClient = "mcp-agent";
// get_history's limit when none is given, and the bounds a given one is kept within.
inline constexpr std::int64_t kDefaultHistoryLimit = 20;
inline constexpr std::int64_t kMaxHistoryLimit = 1000;

// The answer of tool `name` for `arguments` (an object). Throws, with the text the agent
// gets as {"error": text}: KeyError "'<key>'" for a missing argument, TypeError for an
// argument of the wrong kind, RuntimeError "Unknown tool: <name>", and whatever the
// pipeline, the store or the download throw. A recognition runs on the worker pool; the
// calling thread waits for it.
[[nodiscard]] Json dispatch_tool(const std::string& name, const Json& arguments);

// {"plates": [...], "count", "processing_time_ms", "detector_time_ms", "ocr_time_ms"}
[[nodiscard]] Json format_detection(const server::PipelineResult& result);

}  // namespace tavrin::mcp
