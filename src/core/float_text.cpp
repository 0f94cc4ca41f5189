/*
 * Turns doubles into text and back to fix their decimal form. One function takes the shortest
 * digits from std::to_chars and places the decimal point itself; the other lets printf round and
 * reads the result back.
 */
#include "core/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tavrin {

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest digits in scientific form, e.g. "-1.2345e-07".
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  // std::atoi accepts the sign, so "+03" gives 3 and "-07" gives -7.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int ndigits = static_cast<int>(digits.size());

  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    std::array<char, 16> exp_text{};
    std::snprintf(exp_text.data(), exp_text.size(), "e%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    out.append(exp_text.data());
    return out;
  }

  // 1234.5 has digits "12345" and exponent 3, so the point goes after four digits. 0.00012 has
  // "12" and point -3, giving "0." with three zeros before the digits; 100 has "1" and point 3,
  // giving "100.0".
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= ndigits) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - ndigits), '0');
    out.append(".0");
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

double round_to(double value, int ndigits) {
  if (!std::isfinite(value)) return value;
  // printf formats the exact binary value with ties to even; reading the text back
  // gives the nearest double, which is the correctly rounded result.
  std::array<char, 512> buffer{};
  const int written = std::snprintf(buffer.data(), buffer.size(), "%.*f", ndigits, value);
  // Text that was cut off would read back as another number, so the value is returned unrounded.
  if (written < 0 || static_cast<std::size_t>(written) >= buffer.size()) return value;
  return std::strtod(buffer.data(), nullptr);
}

}  // namespace tavrin
