/*
 * Builds the tool list from small helpers that nest JSON objects: arguments go into a schema, and
 * a schema into a tool entry. The tool names must match those compared in dispatch_tool(), and the
 * argument keys those its handlers read. Nothing here enforces the schemas.
 */
#include "mcp/tool_catalog.hpp"

#include <string>

namespace tavrin::mcp {
namespace {

// Names the same six regions as list_regions() in the dispatcher; change both together.
constexpr const char* kRegionHint = "Region hint: euplus, na, korea, china, japan, univ";

Json argument(const char* type, const char* description) {
  return Json{{"type", type}, {"description", description}};
}

Json argument(const char* type, const char* description, Json default_value) {
  Json entry = argument(type, description);
  // Only tells the agent of the default. The 20 given for get_history stands apart from
  // kDefaultHistoryLimit, so the two must be kept equal.
  entry["default"] = std::move(default_value);
  return entry;
}

// {"type": "object", "properties": ..., "required": [...] only when one is}
Json schema(Json properties, const char* required = nullptr) {
  Json entry{{"type", "object"}, {"properties", std::move(properties)}};
  // Takes one name at most and wraps it in a list, as in ["image_url"].
  if (required != nullptr) entry["required"] = Json::array({required});
  return entry;
}

Json tool(const char* name, const char* description, Json input_schema) {
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

}  // namespace

Json tool_catalog() {
  // Tools without arguments pass Json::object(), so that "properties" is an empty object and not
  // null.
  return Json::array({
      tool("detect_plate",
           "Detect license plates in an image. Provide the image as a base64-encoded string. "
           "Returns plate text, confidence, and bounding box for each detection.",
           schema(Json{{"image_base64", argument("string", "Base64-encoded image data (JPEG or PNG)")},
                       {"region", argument("string", kRegionHint, "univ")}},
                  "image_base64")),
      tool("detect_plate_url",
           "Detect license plates from an image URL. The server will download the image and run "
           "detection.",
           schema(Json{{"image_url", argument("string", "URL of the image to process")},
                       {"region", argument("string", kRegionHint, "univ")}},
                  "image_url")),
      tool("list_regions", "List all supported regions and country aliases for ANPR recognition.",
           schema(Json::object())),
      tool("server_status",
           "Get the current ANPR server status including model info, uptime, and health.",
           schema(Json::object())),
      tool("get_history", "Get recent ANPR detection history.",
           schema(Json{{"limit", argument("integer", "Maximum number of results (default 20)", 20)}})),
  });
}

}  // namespace tavrin::mcp
