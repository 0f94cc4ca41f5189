// exp(x - top) for a row of single-precision scores, bit for bit what std::exp gives, several
// values at a time: the decoder's softmax spends most of its time here.
//
//   std::vector<float> exps(row.size());
//   tavrin::reader::shifted_exps(row, top, exps);  // exps[i] == std::exp(row[i] - top)
#pragma once

#include <span>

namespace tavrin::reader {

// Writes std::exp(values[i] - top) (the difference taken in single precision) to out[i];
// `out` has the size of `values`. Each exp is computed in double precision, far more accurately
// than single precision needs, and rounded; where that double lies so close to a rounding
// boundary of single precision that the C library's exp (at most 0.502 units in the last place
// off) could round to the other side, and for differences outside -87..0 (tiny, huge, NaN),
// std::exp itself is used. Throws nothing; thread-safe.
void shifted_exps(std::span<const float> values, float top, std::span<float> out);

}  // namespace tavrin::reader
