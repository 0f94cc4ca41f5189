/*
 * Checks both directions of the settings' YAML layer: parse_yaml turns text into ordered JSON, and
 * to_yaml writes it back. The reading tests go from single scalars to whole documents, then to
 * errors and the bounds on alias expansion. The writing tests fix the layout first and then
 * require that written values read back equal. Key order matters throughout, which is why
 * ordered_json is used and some results are compared as dumped text.
 */
#include "config/config_yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.hpp"

namespace tavrin::server_config::detail {
namespace {

using Json = nlohmann::ordered_json;

// The value that "v: <scalar>" reads as.
Json scalar(const std::string& text) { return parse_yaml("v: " + text + "\n")["v"]; }

TEST(ConfigYaml, ScalarsReadAsPeopleWriteThem) {
  // Quotes or !!str keep a scalar as text, so '8000' stays a string where 8000 is a number. 0x1F
  // is 16 + 15 = 31 and 0o17 is 8 + 7 = 15. Near misses such as 1_000, 0x and 1.2.3 are no errors
  // but plain text.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"", nullptr},
      {"~", nullptr},
      {"null", nullptr},
      {"NULL", nullptr},
      {"true", true},
      {"False", false},
      {"yes", true},
      {"NO", false},
      {"on", true},
      {"Off", false},
      {"8000", 8000},
      {"-12", -12},
      {"+7", 7},
      {"0x1F", 31},
      {"0o17", 15},
      {"0.25", 0.25},
      {"12.0", 12.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"-2.5E-1", -0.25},
      {"'8000'", "8000"},
      {"\"yes\"", "yes"},
      {"''", ""},
      {"!!str 12", "12"},
      {"!!float 3", 3.0},
      {"!!int \"12\"", 12},
      {"y", "y"},
      {"1_000", "1_000"},
      {"0x", "0x"},
      {"1.2.3", "1.2.3"},
      {"inf", "inf"},
      {"127.0.0.1", "127.0.0.1"},
      {"v17", "v17"},
      {"640p_fp32", "640p_fp32"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(scalar(text), expected) << "scalar: " << text;
  }
  EXPECT_TRUE(std::isinf(scalar("-.inf").get<double>()));
  // NaN is unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(scalar(".nan").get<double>()));
  // The two ends of the 64-bit signed range must arrive exactly; a detour through double would
  // round the larger one.
  EXPECT_EQ(scalar("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(scalar("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

TEST(ConfigYaml, DocumentShapes) {
  EXPECT_EQ(parse_yaml(""), nullptr);
  EXPECT_EQ(parse_yaml("# only a comment\n"), nullptr);
  EXPECT_EQ(parse_yaml("- a\n- 2\n"), Json::array({"a", 2}));
  // The number 8000 used as a key becomes the text "8000", and a key with nothing after it holds
  // null.
  const Json nested = parse_yaml("b: 1\na:\n  z: [1, 2]\n  y: {}\n8000: port\nm:\n");
  EXPECT_EQ(nested.dump(), R"({"b":1,"a":{"z":[1,2],"y":{}},"8000":"port","m":null})");
  EXPECT_EQ(parse_yaml("a: &x [1]\nb: *x\n")["b"], Json::array({1}));
  // The literal is split because a hex escape takes in every hex digit that follows: the "a" would
  // otherwise become part of \xBF.
  EXPECT_EQ(parse_yaml("\xEF\xBB\xBF"
                       "a: 1\n"),
            Json({{"a", 1}}));  // byte-order mark
}

TEST(ConfigYaml, BadDocumentsAreValueErrorsThatSayWhere) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a: [1\n", "line 2"},
      {"a: b: c\n", "line 1, column 5"},
      {"a: 1\n---\nb: 2\n", "single document"},
      {"a:\n  b: !python/object x\n", "tag '!python/object' (line 2"},
      {"a: !!int twelve\n", "line 1"},
      {"? [1, 2]\n: x\n", "key"},
      {"a: 99999999999999999999\n", "out of range"},
  };
  for (const auto& [text, message_part] : cases) {
    // A missing error is recorded without ending the loop, so the remaining cases still run; an
    // exception of another type leaves the test and fails it.
    try {
      (void)parse_yaml(text);
      ADD_FAILURE() << "no error for: " << text;
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(message_part), std::string::npos)
          << text << " gave: " << error.what();
    }
  }
}

// Nine anchors, each a list of nine uses of the one before: 9^9 (387 million) texts in
// about 300 bytes.
std::string alias_bomb() {
  std::string text = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  // Eight lines, b to i, each listing the previous anchor nine times. The first is "b: &b
  // [*a,*a,...]" and stands for 9 * 9 = 81 texts.
  for (char name = 'b'; name <= 'i'; ++name) {
    const std::string use = std::string("*") + static_cast<char>(name - 1);
    text += std::string(1, name) + ": &" + name + " [";
    for (int i = 0; i < 9; ++i) text += (i == 0 ? "" : ",") + use;
    text += "]\n";
  }
  return text;
}

TEST(ConfigYaml, AliasExpansionAndNestingAreBounded) {
  // Each bound is met by a different input. The nine anchors nest only about ten levels but
  // multiply past the value limit. An alias inside its own anchor never ends, yet adds so few
  // values per level that the depth limit stops it first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {alias_bomb(), "the settings expand to more than 100000 values (each use of an alias counts)"},
      {"a: &x [1, *x]\n",
       "the settings nest deeper than 100 levels (is an alias used inside its own anchor?)"},
      {"a: &x {b: *x}\n",
       "the settings nest deeper than 100 levels (is an alias used inside its own anchor?)"},
  };
  for (const auto& [text, message] : cases) {
    try {
      (void)parse_yaml(text);
      ADD_FAILURE() << "no error for: " << text;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), message) << text;
    }
  }
  // Aliases within the bound expand as before.
  EXPECT_EQ(parse_yaml("a: &x {k: [1, 2]}\nb: [*x, *x]\n")["b"][1]["k"][1], 2);
}

TEST(ConfigYaml, RepeatedKeysKeepTheirFirstPlaceAndTakeTheLastValue) {
  // Removing b and adding it again would give the order a, b, c instead.
  EXPECT_EQ(parse_yaml("b: 1\na: 2\nb: 3\nc: 4\n").dump(), R"({"b":3,"a":2,"c":4})");
}

TEST(ConfigYaml, WritesBlockStyleInKeyOrder) {
  // Empty containers have to be written as [] and {}, since a key with nothing under it reads back
  // as null.
  const Json value = {
      {"server", {{"port", 8000}, {"cors_origins", Json::array()}, {"host", "127.0.0.1"}}},
      {"list", Json::array({"a", Json::object({{"k", 1}})})},
      {"empty", Json::object()},
  };
  EXPECT_EQ(to_yaml(value),
            "server:\n"
            "  port: 8000\n"
            "  cors_origins: []\n"
            "  host: 127.0.0.1\n"
            "list:\n"
            "  - a\n"
            "  - k: 1\n"
            "empty: {}\n");
}

TEST(ConfigYaml, WrittenValuesReadBackUnchanged) {
  // Many of these texts would change meaning if written plain: "yes" would become a boolean,
  // "8000" a number, "null" a null and "#hash" a comment. The writer must quote them, and keys
  // such as "true" must stay text too.
  const Json value = {
      {"texts", Json::array({"yes", "No", "8000", "0x10", "1e3", "", "null", "~", " lead", "trail ",
                             "a: b", "#hash", "- dash", "line\nbreak", "h\xc3\xa9llo", "[x]", "'q'",
                             "\"dq\"", "v17"})},
      {"numbers", Json::array({0, -1, std::numeric_limits<std::int64_t>::max(), 12.0, 0.25, 1e16,
                               -1e-7, std::numeric_limits<double>::infinity()})},
      {"flags", Json::array({true, false, nullptr})},
      {"8000", "numeric key"},
      {"true", "boolean key"},
      {"nested", {{"deeper", {{"list", Json::array({Json::array(), Json::object()})}}}}},
  };
  const std::string text = to_yaml(value);
  EXPECT_EQ(parse_yaml(text), value) << text;
  // NaN gets its own check because the equality above could never hold with it in the record.
  EXPECT_TRUE(
      std::isnan(parse_yaml(to_yaml(Json{{"n", std::numeric_limits<double>::quiet_NaN()}}))["n"]
                     .get<double>()));
}

}  // namespace
}  // namespace tavrin::server_config::detail
