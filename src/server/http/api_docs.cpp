/*
 * Describes the route table as JSON and serves the browser pages that show it. A request for the
 * description walks the router, and operation turns each visible route into one entry, adding body
 * records on the way to a schema table that all routes share; that table enters the document only
 * after the walk. The page functions look for their files first, then send HTML whose scripts
 * fetch the description and whose files come back through docs_asset. Nothing is cached here: the
 * description is rebuilt and the files are read again for each request.
 */
#include "server/http/api_docs.hpp"

#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "server/http/web_app.hpp"

namespace tavrin::http {
namespace {

using Json = nlohmann::ordered_json;

// kText leaves the switch for the shared return, so a value outside the enum is described as
// "string" too.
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

// A value's schema: its type, "null" as well when it may be null, and its default when it
// has one.
Json typed(ParamType type, bool nullable, bool required, const Json& default_value) {
  // A nullable integer gives {"type": ["integer", "null"]}, a plain one {"type": "integer"}.
  // OpenAPI 3.1 follows JSON Schema here, which expresses null as one more type.
  Json schema{{"type", nullable ? Json::array({type_name(type), "null"}) : Json(type_name(type))}};
  // An optional value whose default is null still gets an explicit "default": null; a required one
  // gets no default at all.
  if (!required) schema["default"] = default_value;
  return schema;
}

// The name goes in unchanged, so it must equal a key under components/schemas or the reference
// leads nowhere.
std::string ref(const std::string& schema) { return "#/components/schemas/" + schema; }

// "anpr_file" -> "Anpr File"
std::string summary_of(const std::string& name) {
  std::string text;
  // True at the beginning and after each underscore, so the next character is the one to
  // capitalise.
  bool start = true;
  for (const char c : name) {
    if (c == '_') {
      text.push_back(' ');
      start = true;
    } else {
      // toupper is undefined for negative values, which a plain char can hold for bytes above 127;
      // hence the cast.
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
    // An optional field with a null default counts as nullable even when it is not declared so;
    // otherwise its default would contradict its own type. An optional integer without a default
    // value becomes {"type": ["integer", "null"], "default": null}.
    properties[field.name] =
        typed(field.type, field.nullable || (!field.required && field.default_value.is_null()),
              field.required, field.default_value);
    if (field.required) required.push_back(field.name);
  }
  return {{"title", record.name},
          {"type", "object"},
          {"properties", properties},
          {"required", required}};
}

// The error answers every described application shares: {"detail": text} and the 422 list.
void add_error_schemas(Json& schemas) {
  // These assignments replace an application schema of the same name, so the three names are
  // reserved for the error answers.
  schemas["HTTPError"] = {{"title", "HTTPError"},
                          {"type", "object"},
                          {"properties", {{"detail", {{"type", "string"}}}}},
                          {"required", {"detail"}}};
  // "loc" mixes names and positions, hence the two item types. "input" has an empty schema, which
  // accepts any JSON value, and "ctx" is not required because an issue may come without it.
  schemas["ValidationError"] = {
      {"title", "ValidationError"},
      {"type", "object"},
      {"properties",
       {{"type", {{"type", "string"}}},
        {"loc", {{"type", "array"}, {"items", {{"type", {"string", "integer"}}}}}},
        {"msg", {{"type", "string"}}},
        {"input", Json::object()},
        {"ctx", {{"type", "object"}}}}},
      {"required", {"type", "loc", "msg"}}};
  schemas["HTTPValidationError"] = {
      {"title", "HTTPValidationError"},
      {"type", "object"},
      {"properties",
       {{"detail", {{"type", "array"}, {"items", {{"$ref", ref("ValidationError")}}}}}}},
      {"required", {"detail"}}};
}

// `schema` must be one of the names that add_error_schemas enters, since only a reference is
// written here.
Json error_answer(const std::string& description, const std::string& schema) {
  Json content = Json::object();
  content["application/json"] = {{"schema", {{"$ref", ref(schema)}}}};
  return {{"description", description}, {"content", content}};
}

// Takes the first source that applies: content written out by the route, then HTML, then a named
// record, and last an empty schema that accepts any JSON. A named record is only referenced here;
// its schema has to come from the application's own table or from a route that takes it as a body.
Json success_content(const Route& route) {
  if (!route.docs.answer_content.empty()) return route.docs.answer_content;
  Json content = Json::object();
  if (route.docs.html) {
    content["text/html"] = {{"schema", {{"type", "string"}}}};
  } else if (!route.docs.response_record.empty()) {
    content["application/json"] = {{"schema", {{"$ref", ref(route.docs.response_record)}}}};
  } else {
    content["application/json"] = {{"schema", Json::object()}};
  }
  return content;
}

// Describes one route. `schemas` is both input and output: a JSON body adds its record there.
// `secured` says whether the application has security schemes, which decides about the 401 answer
// and the "security" entry.
Json operation(const Route& route, Json& schemas, bool secured) {
  Json op = Json::object();
  if (!route.docs.group.empty()) op["tags"] = Json::array({route.docs.group});
  op["summary"] = summary_of(route.name);
  if (!route.docs.description.empty()) op["description"] = route.docs.description;
  // OpenAPI wants operation ids to be unique in the document, so two visible routes must not share
  // a name.
  op["operationId"] = route.name;
  Json parameters = Json::array();
  Json form_properties = Json::object();
  Json form_required = Json::array();
  for (const auto& spec : route.params) {
    if (spec.source == ParamSource::kQuery || spec.source == ParamSource::kPath) {
      // For an optional integer "limit" in the query with default 50 this gives "required": false
      // and the schema {"type": "integer", "default": 50}. With a null default, "null" joins the
      // type as in record_schema.
      parameters.push_back(
          {{"name", spec.name},
           {"in", spec.source == ParamSource::kQuery ? "query" : "path"},
           {"required", spec.required},
           {"schema", typed(spec.type, !spec.required && spec.default_value.is_null(),
                            spec.required, spec.default_value)}});
    } else if (spec.source == ParamSource::kBody) {
      // A body parameter must carry a record, as the pointer is used unchecked. Records are stored
      // by name and a later one replaces an earlier one, so routes may share a name only for the
      // same shape.
      schemas[spec.record->name] = record_schema(*spec.record);
      Json content = Json::object();
      content["application/json"] = {{"schema", {{"$ref", ref(spec.record->name)}}}};
      op["requestBody"] = {{"required", true}, {"content", content}};
    } else {
      // What is left are multipart form fields. A file is a string of format "binary", several
      // files are an array of those, and any other field is described as text.
      const Json file{{"type", "string"}, {"format", "binary"}};
      if (spec.source == ParamSource::kFile) {
        form_properties[spec.name] = file;
      } else if (spec.source == ParamSource::kFiles) {
        form_properties[spec.name] = {{"type", "array"}, {"items", file}};
      } else {
        form_properties[spec.name] = typed(ParamType::kText, spec.default_value.is_null(),
                                           spec.required, spec.default_value);
      }
      if (spec.required) form_required.push_back(spec.name);
    }
  }
  if (!parameters.empty()) op["parameters"] = parameters;
  // Form fields make one multipart object, required as soon as one of its fields is. A required
  // file with an optional text gives "required": true for the body, two optional fields give
  // false. Body content written out by the route counts only when the declared parameters produced
  // no body.
  if (!form_properties.empty()) {
    const Json schema{
        {"type", "object"}, {"properties", form_properties}, {"required", form_required}};
    Json content = Json::object();
    content["multipart/form-data"] = {{"schema", schema}};
    op["requestBody"] = {{"required", !form_required.empty()}, {"content", content}};
  } else if (!op.contains("requestBody") && !route.docs.body_content.empty()) {
    op["requestBody"] = {{"required", route.docs.body_required},
                         {"content", route.docs.body_content}};
  }
  Json responses{
      {"200", {{"description", "Successful Response"}, {"content", success_content(route)}}}};
  // JSON object keys are strings, hence to_string. The 422 and 401 below are set later and so
  // replace a route's own text for the same status.
  for (const auto& [status, when] : route.docs.failures) {
    responses[std::to_string(status)] = error_answer(when, "HTTPError");
  }
  // Only declared parameters are validated before the handler, so a route without them gets no
  // 422.
  if (!route.params.empty()) {
    responses["422"] = error_answer("Validation Error", "HTTPValidationError");
  }
  if (secured && !route.docs.open) {
    responses["401"] = error_answer("API token or session cookie required", "HTTPError");
  }
  op["responses"] = responses;
  // An empty list on the operation overrides the requirement that openapi_document sets for the
  // whole document. Without it an open route would be shown as needing a token.
  if (secured && route.docs.open) op["security"] = Json::array();
  return op;
}

// OpenAPI names the operations of a path in lower case, so "GET" has to become "get".
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Works character by character, so the "&" of an inserted entity is not escaped again: "a<b"
// becomes "a&lt;b". Single quotes pass unchanged, which limits the result to element text and
// double-quoted attributes.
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

// The script and style files the pages load, by the name under kAssetPath.
struct Asset {
  std::string_view name;
  std::string_view file;  // below the assets folder
  std::string_view media_type;
};
// Also the complete list of what docs_asset can serve. A new bundle needs an entry here and a
// larger array size.
constexpr std::array<Asset, 3> kAssets{{
    {"swagger-ui-bundle.js", "swagger-ui/swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
    {"swagger-ui.css", "swagger-ui/swagger-ui.css", "text/css; charset=utf-8"},
    {"redoc.standalone.js", "redoc/redoc.standalone.js", "text/javascript; charset=utf-8"},
}};
// Shared by the page markup and the route, so the two cannot drift apart. Names are appended
// directly, which is why it ends in a slash.
constexpr std::string_view kAssetPath = "/docs/assets/";

// The pages load nothing from other hosts, also where a bundle would (ReDoc's footer logo):
// the browser is told to refuse it.
constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; "
    "connect-src 'self'; frame-ancestors 'self'; base-uri 'self'; form-action 'self'";

// For the pages that run a viewer. They contain an inline script or style of their own, so the
// policy must keep 'unsafe-inline' for both or they stay blank or unstyled.
Response page(std::string html) {
  return Response::html(std::move(html)).set_header("Content-Security-Policy", kPagePolicy);
}

// Exact match, null for an unknown name. The pointer leads into the constant table and stays valid
// for the whole run.
const Asset* asset_named(std::string_view name) {
  for (const auto& asset : kAssets) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  // With an error code, a path that cannot be examined counts as not being a file instead of
  // raising an exception.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that could not be opened has its fail bit set without end-of-file and ends here; an
  // empty file passes and yields an empty text.
  if (!file.good() && !file.eof()) return std::nullopt;
  return data;
}

// The files of `names` that the assets folder lacks.
std::vector<std::string> missing_assets(const WebApp& app,
                                        std::initializer_list<std::string_view> names) {
  std::vector<std::string> missing;
  for (const auto name : names) {
    // The lookup result is used unchecked, so `names` may hold only names from kAssets.
    const auto path = app.docs_assets() / asset_named(name)->file;
    std::error_code error;
    // An unset folder means that everything is missing. Without this test the path would be
    // relative, and files below the working directory would count as installed.
    if (app.docs_assets().empty() || !std::filesystem::is_regular_file(path, error)) {
      missing.push_back(path.string());
    }
  }
  return missing;
}

// Leaves the head element open so that each page can add its own style; the caller closes it. The
// application title is escaped, `viewer` is inserted as it is and must be plain text.
std::string head(const WebApp& app, const std::string& viewer) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         escaped(app.info().title) + " - " + viewer + "</title>";
}

// Needs no asset itself, so it can be shown when all of them are absent.
Response not_installed(const WebApp& app, const std::string& viewer,
                       const std::vector<std::string>& missing) {
  std::string list;
  for (const auto& path : missing) list += "<li><code>" + escaped(path) + "</code></li>";
  return Response::html(
      head(app, viewer) + "</head><body>\n<h1>API documentation not installed</h1>\n<p>" + viewer +
          " needs files that this installation lacks:</p><ul>" + list +
          "</ul>\n<p>Run <code>scripts/setup.sh</code> and build again, or reinstall. The API "
          "description is still served at <a href=\"/openapi.json\">/openapi.json</a>.</p>\n"
          "</body></html>\n",
      503);
}

}  // namespace

Json openapi_document(const WebApp& app) {
  // A copy, since the error schemas and body records are added for this document only.
  Json schemas = app.schemas();
  add_error_schemas(schemas);
  const bool secured = !app.security_schemes().empty();
  Json paths = Json::object();
  for (const Route* route : app.router().routes()) {
    if (route->docs.hidden) continue;
    // Methods on the same path meet in one object: GET and POST on "/items" become "get" and
    // "post" under a single "/items" key.
    paths[route->path][lower(route->method)] = operation(*route, schemas, secured);
  }
  Json document{{"openapi", "3.1.0"},
                {"info",
                 {{"title", app.info().title},
                  {"description", app.info().description},
                  {"version", app.info().version}}},
                {"paths", paths}};
  // Has to come after the loop, because operation is still adding body records to `schemas` there.
  Json components{{"schemas", schemas}};
  if (secured) {
    components["securitySchemes"] = app.security_schemes();
    Json any_of = Json::array();
    for (const auto& [name, scheme] : app.security_schemes().items()) {
      // Each scheme gets an object of its own because the entries of this list are alternatives.
      // Schemes a and b give [{"a": []}, {"b": []}], either one being enough; one object with both
      // keys would demand both.
      any_of.push_back({{name, Json::array()}});
    }
    document["security"] = any_of;
  }
  document["components"] = components;
  return document;
}

Response swagger_ui_page(const WebApp& app) {
  const auto missing = missing_assets(app, {"swagger-ui-bundle.js", "swagger-ui.css"});
  if (!missing.empty()) return not_installed(app, "Swagger UI", missing);
  const std::string assets(kAssetPath);
  // The order in the markup matters: the inline script needs the element to draw into and the
  // SwaggerUIBundle function, so it comes after both.
  return page(head(app, "Swagger UI") + "<link rel=\"stylesheet\" href=\"" + assets +
              "swagger-ui.css\"></head><body>\n<div id=\"swagger-ui\"></div>\n<script src=\"" +
              assets +
              "swagger-ui-bundle.js\"></script>\n<script>\n"
              // No validator badge: it would send the description to another host.
              "window.ui = SwaggerUIBundle({url: \"/openapi.json\", dom_id: \"#swagger-ui\", "
              "deepLinking: true, validatorUrl: null, presets: [SwaggerUIBundle.presets.apis], "
              "layout: \"BaseLayout\"});\n</script>\n</body></html>\n");
}

Response redoc_page(const WebApp& app) {
  const auto missing = missing_assets(app, {"redoc.standalone.js"});
  if (!missing.empty()) return not_installed(app, "ReDoc", missing);
  // The redoc element stands before the script, which looks for it to find the address of the
  // description.
  return page(head(app, "ReDoc") +
              "<style>body{margin:0;padding:0}</style></head><body>\n"
              "<redoc spec-url=\"/openapi.json\" hide-download-button=\"false\"></redoc>\n"
              "<script src=\"" +
              std::string(kAssetPath) + "redoc.standalone.js\"></script>\n</body></html>\n");
}

// The requested name is only compared with the table, and the path on disk is built from the
// table's own entry. A name such as "../x" matches nothing and gets 404.
Response docs_asset(const WebApp& app, const std::string& name) {
  const Asset* asset = asset_named(name);
  if (asset == nullptr || app.docs_assets().empty()) return Response::detail(404, "Not Found");
  auto data = read_file(app.docs_assets() / asset->file);
  if (!data) return Response::detail(404, "Not Found");
  // "no-cache" lets the browser keep a copy but makes it ask again before using it, so bundles
  // replaced by an upgrade do not linger.
  return Response::bytes(std::move(*data), std::string(asset->media_type))
      .set_header("Cache-Control", "no-cache");
}

// The handlers hold a reference to `app`, not a copy, so it must stay alive and in place for as
// long as its routes can be called.
void add_documentation_routes(WebApp& app) {
  app.router().add(Route("GET", "/openapi.json", "openapi", [&app](Request&) {
                     return Response::json(openapi_document(app));
                   }).hidden());
  app.router().add(
      Route("GET", "/docs", "swagger_ui", [&app](Request&) { return swagger_ui_page(app); })
          .hidden()
          .answers_html());
  app.router().add(Route("GET", "/redoc", "redoc", [&app](Request&) { return redoc_page(app); })
                       .hidden()
                       .answers_html());
  app.router().add(
      Route("GET", std::string(kAssetPath) + "{name}", "docs_asset", [&app](Request& request) {
        return docs_asset(app, request.path_param("name").value_or(""));
      }).hidden());
}

}  // namespace tavrin::http
