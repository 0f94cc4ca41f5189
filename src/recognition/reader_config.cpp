/*
 * Turns configuration text into a checked record of typed fields. The file loader only reads the
 * bytes and hands them to the parser, which keeps the whole document and then takes its required
 * keys one after another. Small helpers check the shape of a value before converting it, and most
 * shortcomings end in one shared load error. The first failing check throws, so no partly filled
 * configuration is returned.
 */
#include "recognition/reader_config.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/errors.hpp"
#include "core/json_text.hpp"

namespace tavrin::reader {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail() { throw RuntimeError(std::string(kLoadFailed)); }

const Json& required(const Json& config, const char* key) {
  const auto found = config.find(key);
  if (found == config.end()) fail();
  return *found;
}

// The order is kept because decoding finds a text by its position in this list.
std::vector<std::string> read_vocab(const Json& value) {
  if (!value.is_array()) fail();
  std::vector<std::string> vocab;
  vocab.reserve(value.size());
  for (const Json& entry : value) {
    if (!entry.is_string()) fail();
    vocab.push_back(entry.get<std::string>());
  }
  return vocab;
}

// A JSON integer within [low, high]; anything else fails the load.
std::int64_t integer_in(const Json& value, std::int64_t low, std::int64_t high) {
  // A number written as 3.0 is stored as floating point and fails here, although its value is
  // whole.
  if (!value.is_number_integer()) fail();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // The upper bound is tested while the number is still unsigned. Cast first,
    // 18446744073709551615 would turn into -1 and could pass as small. The cast of `high` relies
    // on it not being negative, which holds for the callers here.
    if (number > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(number) < low) {
      fail();
    }
  } else if (value.get<std::int64_t>() < low || value.get<std::int64_t>() > high) {
    fail();
  }
  return value.get<std::int64_t>();
}

// Every value must list vocabulary indices: non-negative integers.
const Json& checked_national_mappings(const Json& value) {
  if (!value.is_object()) fail();
  for (const auto& [code, indices] : value.items()) {
    if (!indices.is_array()) fail();
    for (const Json& index : indices) integer_in(index, 0, std::numeric_limits<int>::max());
  }
  return value;
}

// A number, or text that reads as one (as a float conversion of text would); other
// values are no numbers at all.
float to_float(const Json& entry) {
  if (entry.is_number()) return static_cast<float>(entry.get<double>());
  if (!entry.is_string()) fail();
  const std::string& text = entry.get_ref<const std::string&>();
  std::istringstream in(text);
  // The classic locale fixes the point as the decimal mark, whatever the program's global locale
  // is.
  in.imbue(std::locale::classic());
  double number = 0.0;
  // The whole text must be used up, apart from white space around the number: " 0.5 " gives 0.5,
  // while "0.5x" and an empty text reach the ValueError below.
  if (in >> number && (in >> std::ws).eof()) return static_cast<float>(number);
  throw ValueError("could not convert string to float: '" + text + "'");
}

std::vector<float> read_floats(const Json& value) {
  if (!value.is_array()) fail();
  std::vector<float> numbers;
  numbers.reserve(value.size());
  for (const Json& entry : value) numbers.push_back(to_float(entry));
  return numbers;
}

}  // namespace

ReaderConfig parse_reader_config(std::string_view text) {
  ReaderConfig config;
  config.raw = parse_json_text(text);  // ValueError with the parser's message
  if (!config.raw.is_object()) fail();
  config.vocab = read_vocab(required(config.raw, "vocab"));
  config.national_mappings = checked_national_mappings(required(config.raw, "national_mappings"));
  config.mean = read_floats(required(config.raw, "mean"));
  config.std = read_floats(required(config.raw, "std"));
  const Json& input_size = required(config.raw, "input_size");
  // The size is checked before the two elements are accessed by index; the height comes first.
  if (!input_size.is_array() || input_size.size() != 2) fail();
  constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
  config.input_height = static_cast<int>(integer_in(input_size[0], 1, kIntMax));
  config.input_width = static_cast<int>(integer_in(input_size[1], 1, kIntMax));
  config.max_seq_length = static_cast<std::int32_t>(
      integer_in(required(config.raw, "max_seq_length"), std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max()));
  return config;
}

ReaderConfig load_reader_config(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail();
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file is normal, so only a real read error, which sets the bad bit,
  // fails here.
  if (in.bad()) fail();
  return parse_reader_config(text);
}

}  // namespace tavrin::reader
