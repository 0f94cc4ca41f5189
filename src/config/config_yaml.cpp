#include "config/config_yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/utf8_text.hpp"
#include "config/yaml_scalars.hpp"
#include "core/errors.hpp"
#include "core/float_text.hpp"

namespace tavrin::server_config::detail {
namespace {

using Json = nlohmann::ordered_json;

std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return " (line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
         ")";
}

// A settings file is a few dozen values. Aliases let a few hundred bytes stand for billions
// of values, or for a value that contains itself, so the expansion is bounded.
constexpr std::size_t kMaxValues = 100'000;
constexpr int kMaxDepth = 100;

// A bound was passed: the message names no place in the file.
class ExpansionLimit : public ValueError {
 public:
  using ValueError::ValueError;
};

std::string to_key(const YAML::Node& key) {
  switch (key.Type()) {
    case YAML::NodeType::Scalar:
      return key.Scalar();
    case YAML::NodeType::Null:
      return "null";
    default:
      throw ValueError("a mapping key must be a single value" + where(key));
  }
}

// Turns the parsed nodes into plain data, counting every value made (an alias counts each
// time it is used) and the nesting depth.
class PlainData {
 public:
  Json value(const YAML::Node& node, int depth = 0) {
    if (++values_ > kMaxValues) {
      throw ExpansionLimit("the settings expand to more than " + std::to_string(kMaxValues) +
                       " values (each use of an alias counts)");
    }
    if (depth > kMaxDepth) {
      throw ExpansionLimit("the settings nest deeper than " + std::to_string(kMaxDepth) +
                       " levels (is an alias used inside its own anchor?)");
    }
    const std::string& tag = node.Tag();
    try {
      switch (node.Type()) {
        case YAML::NodeType::Null:
          if (tag.empty() || tag == "?") return nullptr;
          return resolve_tagged_scalar(tag, "");
        case YAML::NodeType::Scalar:
          if (tag == "?") return resolve_plain_scalar(node.Scalar());
          return resolve_tagged_scalar(tag, node.Scalar());
        case YAML::NodeType::Sequence: {
          if (!is_plain_collection_tag(tag)) throw ValueError("unsupported tag '" + tag + "'");
          Json list = Json::array();
          for (const YAML::Node& item : node) list.push_back(value(item, depth + 1));
          return list;
        }
        case YAML::NodeType::Map:
          if (!is_plain_collection_tag(tag)) throw ValueError("unsupported tag '" + tag + "'");
          return mapping(node, depth);
        case YAML::NodeType::Undefined:
          break;
      }
    } catch (const ExpansionLimit&) {
      throw;
    } catch (const ValueError& error) {
      const std::string text = error.what();
      // Only the innermost node adds its place.
      if (text.find(" (line ") != std::string::npos) throw;
      throw ValueError(text + where(node));
    }
    return nullptr;
  }

 private:
  // Keys in file order; a repeated key keeps its first place and takes the last value. The
  // index keeps this linear in the number of keys.
  Json mapping(const YAML::Node& node, int depth) {
    Json mapping = Json::object();
    auto& members = mapping.get_ref<Json::object_t&>();
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& entry : node) {
      std::string key = to_key(entry.first);
      Json item = value(entry.second, depth + 1);
      if (const auto found = index.find(key); found != index.end()) {
        std::next(members.begin(), static_cast<std::ptrdiff_t>(found->second))->second =
            std::move(item);
      } else {
        index.emplace(key, members.size());
        members.emplace_back(std::move(key), std::move(item));
      }
    }
    return mapping;
  }

  std::size_t values_ = 0;
};

void emit_text(YAML::Emitter& out, const std::string& text) {
  if (!resolve_plain_scalar(text).is_string()) out << YAML::DoubleQuoted;
  out << text;
}

void emit(YAML::Emitter& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      if (value.empty()) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto& [key, item] : value.items()) {
        out << YAML::Key;
        emit_text(out, key);
        out << YAML::Value;
        emit(out, item);
      }
      out << YAML::EndMap;
      break;
    case Json::value_t::array:
      if (value.empty()) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const Json& item : value) emit(out, item);
      out << YAML::EndSeq;
      break;
    case Json::value_t::string:
      emit_text(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      out << value.get<bool>();
      break;
    case Json::value_t::number_integer:
      out << value.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      out << value.get<std::uint64_t>();
      break;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) {
        out << ".nan";
      } else if (std::isinf(number)) {
        out << (number > 0 ? ".inf" : "-.inf");
      } else {
        out << float_repr(number);  // keeps ".0" or an exponent, so it reads back as a float
      }
      break;
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out << YAML::Null;
      break;
  }
}

}  // namespace

Json parse_yaml(std::string_view text) {
  // Later JSON forms of the settings (server views) need UTF-8 text.
  if (!is_utf8(text)) throw ValueError("the file is not UTF-8 text");
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    throw ValueError(error.what());
  }
  if (documents.empty()) return nullptr;
  if (documents.size() > 1) {
    throw ValueError("expected a single document, found " + std::to_string(documents.size()));
  }
  return PlainData().value(documents.front());
}

std::string to_yaml(const Json& value) {
  YAML::Emitter out;
  out.SetIndent(2);
  emit(out, value);
  if (!out.good()) throw ValueError("cannot write settings as YAML: " + out.GetLastError());
  std::string text = out.c_str();
  text += '\n';
  return text;
}

}  // namespace tavrin::server_config::detail
