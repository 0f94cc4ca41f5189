#include "server/http/api_docs.hpp"

#include <algorithm>
#include <cctype>

#include "server/http/web_app.hpp"

namespace tavrin::http {
namespace {

using Json = nlohmann::ordered_json;

const char* type_name(ParamType type) {
  switch (type) {
    case ParamType::kInteger:
      return "integer";
    case ParamType::kNumber:
      return "number";
    case ParamType::kBoolean:
      return "boolean";
    case ParamType::kText:
      break;
  }
  return "string";
}

// "anpr_file" -> "Anpr File"
std::string summary_of(const std::string& name) {
  std::string text;
  bool start = true;
  for (const char c : name) {
    if (c == '_') {
      text.push_back(' ');
      start = true;
    } else {
      text.push_back(start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      start = false;
    }
  }
  return text;
}

Json record_schema(const RecordSchema& record) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& field : record.fields) {
    Json property{{"type", field.nullable ? Json::array({type_name(field.type), "null"})
                                          : Json(type_name(field.type))}};
    if (field.required) {
      required.push_back(field.name);
    } else {
      property["default"] = field.default_value;
    }
    properties[field.name] = std::move(property);
  }
  return {{"title", record.name},
          {"type", "object"},
          {"properties", properties},
          {"required", required}};
}

Json operation(const Route& route, Json& schemas) {
  Json op = Json::object();
  if (!route.docs.group.empty()) op["tags"] = Json::array({route.docs.group});
  op["summary"] = summary_of(route.name);
  if (!route.docs.description.empty()) op["description"] = route.docs.description;
  op["operationId"] = route.name;
  Json parameters = Json::array();
  Json form_properties = Json::object();
  Json form_required = Json::array();
  for (const auto& spec : route.params) {
    if (spec.source == ParamSource::kQuery || spec.source == ParamSource::kPath) {
      Json schema{{"type", type_name(spec.type)}};
      if (!spec.required) schema["default"] = spec.default_value;
      parameters.push_back({{"name", spec.name},
                            {"in", spec.source == ParamSource::kQuery ? "query" : "path"},
                            {"required", spec.required},
                            {"schema", schema}});
    } else if (spec.source == ParamSource::kBody) {
      schemas[spec.record->name] = record_schema(*spec.record);
      Json content = Json::object();
      content["application/json"] = {
          {"schema", {{"$ref", "#/components/schemas/" + spec.record->name}}}};
      op["requestBody"] = {{"required", true}, {"content", content}};
    } else {
      const Json file{{"type", "string"}, {"format", "binary"}};
      form_properties[spec.name] = spec.source == ParamSource::kFile ? file
                                   : spec.source == ParamSource::kFiles
                                       ? Json{{"type", "array"}, {"items", file}}
                                       : Json{{"type", "string"}};
      if (spec.required) form_required.push_back(spec.name);
    }
  }
  if (!parameters.empty()) op["parameters"] = parameters;
  if (!form_properties.empty()) {
    const Json schema{
        {"type", "object"}, {"properties", form_properties}, {"required", form_required}};
    Json content = Json::object();
    content["multipart/form-data"] = {{"schema", schema}};
    op["requestBody"] = {{"required", !form_required.empty()}, {"content", content}};
  }
  Json ok_content = Json::object();
  if (route.docs.html) {
    ok_content["text/html"] = {{"schema", {{"type", "string"}}}};
  } else if (!route.docs.response_record.empty()) {
    ok_content["application/json"] = {
        {"schema", {{"$ref", "#/components/schemas/" + route.docs.response_record}}}};
  } else {
    ok_content["application/json"] = {{"schema", Json::object()}};
  }
  op["responses"] = {{"200", {{"description", "Successful Response"}, {"content", ok_content}}}};
  if (!route.params.empty()) {
    op["responses"]["422"] = {{"description", "Validation Error"}};
  }
  return op;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string parameter_rows(const Json& op) {
  std::string rows;
  for (const auto& p : op.value("parameters", Json::array())) {
    rows += "<tr><td><code>" + escaped(p["name"].get<std::string>()) + "</code></td><td>" +
            escaped(p["in"].get<std::string>()) + "</td><td>" +
            escaped(p["schema"]["type"].get<std::string>()) + "</td><td>" +
            (p["required"].get<bool>() ? "required"
                                       : "default " + escaped(p["schema"]["default"].dump())) +
            "</td></tr>\n";
  }
  if (op.contains("requestBody")) {
    for (const auto& [type, content] : op["requestBody"]["content"].items()) {
      rows += "<tr><td colspan=\"4\">body: " + escaped(type);
      const Json& schema = content["schema"];
      if (schema.contains("$ref"))
        rows += ", " + escaped(schema["$ref"].get<std::string>().substr(21));
      if (schema.contains("properties")) {
        for (const auto& [name, property] : schema["properties"].items()) {
          rows += ", <code>" + escaped(name) + "</code>";
        }
      }
      rows += "</td></tr>\n";
    }
  }
  return rows;
}

constexpr const char* kPageStyle =
    "body{font-family:sans-serif;margin:2em;max-width:60em;color:#222}"
    "h2{border-bottom:1px solid #ccc;padding-bottom:.2em}"
    ".op{margin:1em 0;padding:.6em;border:1px solid #ddd;border-radius:4px}"
    ".m{display:inline-block;min-width:4.5em;font-weight:bold}"
    "table{border-collapse:collapse;margin-top:.4em}td{padding:.1em .6em;border:1px solid #eee}"
    "pre{white-space:pre-wrap;margin:.4em 0}";

}  // namespace

Json openapi_document(const WebApp& app) {
  Json schemas = app.schemas();
  Json paths = Json::object();
  for (const Route* route : app.router().routes()) {
    if (route->docs.hidden) continue;
    paths[route->path][lower(route->method)] = operation(*route, schemas);
  }
  Json document{{"openapi", "3.1.0"},
                {"info",
                 {{"title", app.info().title},
                  {"description", app.info().description},
                  {"version", app.info().version}}},
                {"paths", paths}};
  if (!schemas.empty()) document["components"] = {{"schemas", schemas}};
  return document;
}

std::string documentation_page(const WebApp& app) {
  const Json document = openapi_document(app);
  std::vector<std::string> groups;
  for (const auto& [path, methods] : document["paths"].items()) {
    for (const auto& [method, op] : methods.items()) {
      const std::string group = op.contains("tags") ? op["tags"][0].get<std::string>() : "default";
      if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
    }
  }
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escaped(app.info().title) +
      " - API</title><style>" + kPageStyle + "</style></head><body>\n<h1>" +
      escaped(app.info().title) + " <small>" + escaped(app.info().version) + "</small></h1>\n<p>" +
      escaped(app.info().description) +
      "</p>\n<p>Machine-readable description: <a href=\"/openapi.json\">/openapi.json</a></p>\n";
  for (const auto& group : groups) {
    page += "<h2>" + escaped(group) + "</h2>\n";
    for (const auto& [path, methods] : document["paths"].items()) {
      for (const auto& [method, op] : methods.items()) {
        const std::string tag = op.contains("tags") ? op["tags"][0].get<std::string>() : "default";
        if (tag != group) continue;
        std::string upper = method;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        page += "<div class=\"op\"><span class=\"m\">" + upper + "</span> <code>" + escaped(path) +
                "</code> &mdash; " + escaped(op["summary"].get<std::string>()) + "\n";
        if (op.contains("description")) {
          page += "<pre>" + escaped(op["description"].get<std::string>()) + "</pre>\n";
        }
        const std::string rows = parameter_rows(op);
        if (!rows.empty()) page += "<table>\n" + rows + "</table>\n";
        page += "</div>\n";
      }
    }
  }
  return page + "</body></html>\n";
}

void add_documentation_routes(WebApp& app) {
  app.router().add(Route("GET", "/openapi.json", "openapi", [&app](Request&) {
                     return Response::json(openapi_document(app));
                   }).hidden());
  for (const char* path : {"/docs", "/redoc"}) {
    app.router().add(Route("GET", path, "documentation",
                           [&app](Request&) { return Response::html(documentation_page(app)); })
                         .hidden()
                         .answers_html());
  }
}

}  // namespace tavrin::http
