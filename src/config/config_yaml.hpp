// The YAML text form of the settings file: reading one document into plain data and
// writing a value back in block style with its keys in order.
//
//   nlohmann::ordered_json value = parse_yaml("server:\n  port: 9000\n");
//   std::string text = to_yaml(value);  // "server:\n  port: 9000\n"
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrin::server_config::detail {

// Parses one YAML document into mappings, lists, texts, numbers, booleans and null
// (scalars as in yaml_scalars.hpp; mapping keys become their text). An empty stream gives
// null. Throws ValueError, with the line and column where there is one, for text that is
// not UTF-8, malformed YAML, more than one document, an unsupported tag or a key that is not a
// scalar, and for a document that expands to more than 100,000 values (each use of an
// alias counts) or nests deeper than 100 levels. Takes time linear in the values it makes.
[[nodiscard]] nlohmann::ordered_json parse_yaml(std::string_view text);

// Block-style YAML of `value` ending in a line end: mappings in their key order, list
// items on their own lines, "[]" and "{}" for empty collections. Texts that would read
// back as another type are quoted, so parse_yaml(to_yaml(v)) == v for such plain data.
[[nodiscard]] std::string to_yaml(const nlohmann::ordered_json& value);

}  // namespace tavrin::server_config::detail
