/*
 * Turns the raw inputs of a request into typed values in request.params, or into one exception
 * that lists what did not fit. bind_params walks a route's specs. For each one, bind_one fetches
 * the text from the query, path or form and passes it to convert_text, while a body is parsed as
 * JSON and checked field by field by validate_record. Problems don't stop the walk: each step
 * appends to one shared issue list, which is thrown only after the last spec. File parameters are
 * only checked for presence, and issues_json renders the list as JSON.
 */
#include "server/http/parameters.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json_text.hpp"
#include "core/name_text.hpp"

namespace tavrin::http {
namespace {

using Json = nlohmann::ordered_json;

// Both pointers refer to string literals, so an ErrorText can be copied and returned freely.
struct ErrorText {
  const char* type;
  const char* msg;
};

// The refusal of a text that does not convert.
ErrorText parse_error(ParamType type) {
  switch (type) {
    case ParamType::kInteger:
      return {"int_parsing",
              "Input should be a valid integer, unable to parse string as an integer"};
    case ParamType::kNumber:
      return {"float_parsing",
              "Input should be a valid number, unable to parse string as a number"};
    case ParamType::kBoolean:
      return {"bool_parsing", "Input should be a valid boolean, unable to interpret input"};
    // convert_text accepts text of type kText unconditionally, so this case only completes the
    // switch.
    case ParamType::kText:
      break;
  }
  return {"string_type", "Input should be a valid string"};
}

// The refusal of a JSON value of the wrong kind.
ErrorText type_error(ParamType type) {
  switch (type) {
    case ParamType::kInteger:
      return {"int_type", "Input should be a valid integer"};
    case ParamType::kNumber:
      return {"float_type", "Input should be a valid number"};
    case ParamType::kBoolean:
      return {"bool_type", "Input should be a valid boolean"};
    case ParamType::kText:
      break;
  }
  return {"string_type", "Input should be a valid string"};
}

// Returns a view into the caller's text, which must outlive it; blank input gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

ValidationIssue issue(const ErrorText& text, Json loc, Json input) {
  return {text.type, std::move(loc), text.msg, std::move(input)};
}

// The input stays null when a whole parameter is absent; validate_record passes the enclosing
// object instead, to show where the field was looked for.
ValidationIssue missing(Json loc, Json input = nullptr) {
  return {"missing", std::move(loc), "Field required", std::move(input)};
}

// A JSON value of a record field converted to its type; an issue when it does not fit.
std::optional<Json> convert_json(const Json& value, ParamType type, const Json& loc,
                                 std::vector<ValidationIssue>& issues) {
  // A JSON string gets the same conversion as a query text, so "5" is accepted for an integer
  // field. When it fails, the issue is a parsing one, not one about the kind of value.
  if (value.is_string() && type != ParamType::kText) {
    if (auto converted = convert_text(value.get<std::string>(), type)) return converted;
    issues.push_back(issue(parse_error(type), loc, value));
    return std::nullopt;
  }
  switch (type) {
    case ParamType::kText:
      if (value.is_string()) return value;
      break;
    case ParamType::kInteger:
      if (value.is_number_integer()) return value;
      if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float without a fraction counts as an integer: 3.0 becomes 3, while 3.5 is refused.
        // The bound lies just under 2^63 (about 9.22e18), since casting a double outside the int64
        // range is undefined.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18) {
          return Json(static_cast<std::int64_t>(number));
        }
        issues.push_back(
            issue({"int_from_float",
                   "Input should be a valid integer, got a number with a fractional part"},
                  loc, value));
        return std::nullopt;
      }
      break;
    case ParamType::kNumber:
      // Integers are widened too, so 3 is stored as 3.0 and a handler finds a floating-point value
      // either way.
      if (value.is_number()) return Json(value.get<double>());
      break;
    case ParamType::kBoolean:
      if (value.is_boolean()) return value;
      // Only the integers 0 and 1 pass; 2 and the float 1.0 fall through to the type issue.
      if (value.is_number_integer() && (value == 0 || value == 1)) return Json(value == 1);
      break;
  }
  issues.push_back(issue(type_error(type), loc, value));
  return std::nullopt;
}

Json location(const char* where, const std::string& name) { return Json::array({where, name}); }

void bind_body(const ParamSpec& spec, Request& request, std::vector<ValidationIssue>& issues) {
  // A body of nothing but whitespace counts as absent rather than as malformed JSON.
  if (trimmed(request.body).empty()) {
    if (spec.required) {
      issues.push_back(missing(Json::array({"body"})));
    } else {
      request.params[spec.name] = spec.default_value;
    }
    return;
  }
  // Runs before the parser and outside the try, so an exception thrown here is not turned into a
  // json_invalid issue.
  check_json_nesting(request.body);
  Json value;
  try {
    value = Json::parse(request.body);
  } catch (const nlohmann::json::exception& error) {
    // The parser quotes the bytes it stopped at, which may be no UTF-8.
    issues.push_back({"json_invalid", Json::array({"body"}), "JSON decode error", Json::object(),
                      Json{{"error", utf8_name(error.what())}}});
    return;
  }
  if (!value.is_object()) {
    issues.push_back(issue({"model_attributes_type",
                            "Input should be a valid dictionary or object to extract fields from"},
                           Json::array({"body"}), value));
    return;
  }
  // The record may lack fields when issues were added; bind_params then throws, so the incomplete
  // record does not count as a successful binding.
  request.params[spec.name] = validate_record(*spec.record, value, Json::array({"body"}), issues);
}

void bind_one(const ParamSpec& spec, Request& request, std::vector<ValidationIssue>& issues) {
  std::optional<std::string> text;
  Json loc;
  switch (spec.source) {
    case ParamSource::kQuery:
      text = request.query_value(spec.name);
      loc = location("query", spec.name);
      break;
    case ParamSource::kPath:
      text = request.path_param(spec.name);
      loc = location("path", spec.name);
      break;
    case ParamSource::kForm:
      text = request.form_value(spec.name);
      loc = location("body", spec.name);
      break;
    case ParamSource::kFile:
    case ParamSource::kFiles:
      // An uploaded file stays in the request and nothing is put into request.params for it. A
      // plain form value under the same name is reported as a wrong kind, not as missing.
      if (request.file(spec.name) != nullptr) return;
      if (auto value = request.form_value(spec.name)) {
        issues.push_back({"value_error", location("body", spec.name),
                          "Value error, Expected UploadFile, received: <class 'str'>", *value});
      } else if (spec.required) {
        issues.push_back(missing(location("body", spec.name)));
      }
      return;
    case ParamSource::kBody:
      bind_body(spec, request, issues);
      return;
  }
  if (!text) {
    if (spec.required) {
      issues.push_back(missing(loc));
    } else {
      // The default is stored as given, without going through convert_text, so the spec must
      // already hold it in the right type.
      request.params[spec.name] = spec.default_value;
    }
    return;
  }
  if (auto converted = convert_text(*text, spec.type)) {
    request.params[spec.name] = std::move(*converted);
  } else {
    issues.push_back(issue(parse_error(spec.type), loc, *text));
  }
}

}  // namespace

ParamSpec query_param(std::string name, ParamType type, Json default_value) {
  return {std::move(name), ParamSource::kQuery, type, false, std::move(default_value), nullptr};
}

ParamSpec required_query_param(std::string name, ParamType type) {
  return {std::move(name), ParamSource::kQuery, type, true, nullptr, nullptr};
}

ParamSpec path_param(std::string name, ParamType type) {
  return {std::move(name), ParamSource::kPath, type, true, nullptr, nullptr};
}

ParamSpec form_param(std::string name, Json default_value) {
  return {std::move(name), ParamSource::kForm,       ParamType::kText,
          false,           std::move(default_value), nullptr};
}

ParamSpec file_param(std::string name) {
  return {std::move(name), ParamSource::kFile, ParamType::kText, true, nullptr, nullptr};
}

ParamSpec files_param(std::string name) {
  return {std::move(name), ParamSource::kFiles, ParamType::kText, true, nullptr, nullptr};
}

// The spec keeps only a pointer to the record schema, so the schema must outlive every copy of the
// spec.
ParamSpec body_param(std::string name, const RecordSchema& record) {
  return {std::move(name), ParamSource::kBody, ParamType::kText, true, nullptr, &record};
}

std::optional<Json> convert_text(std::string_view text, ParamType type) {
  switch (type) {
    case ParamType::kText:
      return Json(std::string(text));
    case ParamType::kInteger: {
      std::string_view digits = trimmed(text);
      // std::from_chars takes a minus sign but no plus, so " +42 " needs this step to give 42.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::int64_t value = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole text must be consumed and fit into 64 bits: "4.0" stops at the dot and
      // 9223372036854775808 is out of range, so both are refused.
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
      }
      return Json(value);
    }
    case ParamType::kNumber: {
      // strtod needs a terminated string, which a string_view does not promise, hence the copy.
      const std::string number(trimmed(text));
      char* end = nullptr;
      const double value = number.empty() ? NAN : std::strtod(number.c_str(), &end);
      // The end check refuses "12abc"; the finite check refuses "nan", "inf" and overflowing texts
      // such as "1e400".
      if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
      }
      return Json(value);
    }
    case ParamType::kBoolean: {
      const std::string word = lower(trimmed(text));
      for (const char* yes : {"1", "on", "t", "true", "y", "yes"}) {
        if (word == yes) return Json(true);
      }
      for (const char* no : {"0", "off", "f", "false", "n", "no"}) {
        if (word == no) return Json(false);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Expects a JSON object, which bind_body has checked. Only the schema's fields are looked up, so
// unknown keys are dropped silently. A field that fails is left out of the result and reported,
// and the loop goes on to the next.
Json validate_record(const RecordSchema& record, const Json& value, const Json& loc,
                     std::vector<ValidationIssue>& issues) {
  Json fields = Json::object();
  for (const auto& field : record.fields) {
    Json field_loc = loc;
    // Extends a copy of the location, so a field "name" in the body is reported at ["body",
    // "name"] and the next field starts from ["body"] again.
    field_loc.push_back(field.name);
    const auto found = value.find(field.name);
    if (found == value.end()) {
      if (field.required) {
        issues.push_back(missing(field_loc, value));
      } else {
        fields[field.name] = field.default_value;
      }
    } else if (found->is_null() && field.nullable) {
      // An explicit null is kept and not replaced by the default. For a field that is not
      // nullable, null goes to convert_json, which reports a type issue.
      fields[field.name] = nullptr;
    } else if (auto converted = convert_json(*found, field.type, field_loc, issues)) {
      fields[field.name] = std::move(*converted);
    }
  }
  return fields;
}

// On a throw, the parameters that did convert are already in request.params.
void bind_params(const std::vector<ParamSpec>& specs, Request& request) {
  std::vector<ValidationIssue> issues;
  for (const auto& spec : specs) bind_one(spec, request, issues);
  if (!issues.empty()) throw RequestValidationError(std::move(issues));
}

Json issues_json(const std::vector<ValidationIssue>& issues) {
  Json list = Json::array();
  for (const auto& one : issues) {
    Json entry{{"type", one.type}, {"loc", one.loc}, {"msg", one.msg}, {"input", one.input}};
    // The key is left out entirely when there is no context; a JSON syntax error is a case that
    // carries one, with the parser's message.
    if (!one.ctx.is_null()) entry["ctx"] = one.ctx;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace tavrin::http
