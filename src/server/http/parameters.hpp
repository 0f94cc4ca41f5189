// Declared route parameters: where each comes from (query, path, form field, upload, JSON
// body), its type and default. Before a handler runs, every declared parameter is taken
// from the request and converted; what is missing or does not convert is refused with 422
// and one issue per parameter, in the list form of the "detail" that API clients know.
//
//   Route{..., .params = {query_param("limit", ParamType::kInteger, 100),
//                         required_query_param("count", ParamType::kInteger)}}
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/http_error.hpp"
#include "server/http/request.hpp"

namespace tavrin::http {

enum class ParamType { kText, kInteger, kNumber, kBoolean };
enum class ParamSource { kQuery, kPath, kForm, kFile, kFiles, kBody };

// A field of a JSON request record.
struct FieldSpec {
  std::string name;
  ParamType type = ParamType::kText;
  bool required = true;
  nlohmann::ordered_json default_value;  // when not required
  bool nullable = false;
};

// A JSON request record: a name (for the API description) and its fields in order.
struct RecordSchema {
  std::string name;
  std::vector<FieldSpec> fields;
};

struct ParamSpec {
  std::string name;
  ParamSource source = ParamSource::kQuery;
  ParamType type = ParamType::kText;
  bool required = false;
  nlohmann::ordered_json default_value;  // when not required
  const RecordSchema* record = nullptr;  // kBody
};

[[nodiscard]] ParamSpec query_param(std::string name, ParamType type,
                                    nlohmann::ordered_json default_value);
[[nodiscard]] ParamSpec required_query_param(std::string name, ParamType type);
[[nodiscard]] ParamSpec path_param(std::string name, ParamType type);
[[nodiscard]] ParamSpec form_param(std::string name, nlohmann::ordered_json default_value);
[[nodiscard]] ParamSpec file_param(std::string name);
[[nodiscard]] ParamSpec files_param(std::string name);
[[nodiscard]] ParamSpec body_param(std::string name, const RecordSchema& record);

// Converts a text value (query, path, form) to `type`; nullopt when it does not convert.
[[nodiscard]] std::optional<nlohmann::ordered_json> convert_text(std::string_view text,
                                                                 ParamType type);

// Checks a JSON value against a record: the fields in the record's order, defaults filled
// in, other members left out. Appends one issue per refused field (locations under `loc`).
[[nodiscard]] nlohmann::ordered_json validate_record(const RecordSchema& record,
                                                     const nlohmann::ordered_json& value,
                                                     const nlohmann::ordered_json& loc,
                                                     std::vector<ValidationIssue>& issues);

// Takes every declared parameter from `request` into request.params (uploads stay in
// request.parts). Throws RequestValidationError listing every refused parameter.
void bind_params(const std::vector<ParamSpec>& specs, Request& request);

// The 422 "detail" list of a refusal.
[[nodiscard]] nlohmann::ordered_json issues_json(const std::vector<ValidationIssue>& issues);

}  // namespace tavrin::http
