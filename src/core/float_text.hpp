// Text forms of floating-point numbers shared by every subsystem: the shortest decimal
// text that reads back to the same value, and rounding to a number of decimals.
//
//   float_repr(0.1) == "0.1";  float_repr(2.0) == "2.0";  float_repr(1e16) == "1e+16"
//   round_to(2.675, 2) == 2.67  (2.675 is stored as 2.67499999...)
#pragma once

#include <string>

namespace tavrin {

// Shortest round-trip text: plain decimals for magnitudes from 1e-4 to below 1e16 (a
// whole value keeps ".0"), otherwise "d.ddde+XX" with at least two exponent digits.
// Non-finite values give "nan", "inf" and "-inf".
[[nodiscard]] std::string float_repr(double value);

// Rounds to `ndigits` decimals (ndigits >= 0), correctly rounded from the exact binary
// value with ties to even. Non-finite values are returned unchanged.
[[nodiscard]] double round_to(double value, int ndigits);

}  // namespace tavrin
