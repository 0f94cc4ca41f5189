/*
 * Resizes 8-bit pictures in up to two passes, first along the rows and then along the columns,
 * skipping a pass whose dimension does not change. resize_bilinear checks the input, computes the
 * weights of each axis and hands an 8-bit intermediate picture from the first pass to the second.
 * That picture may start below the source's first row, so both passes must use the same row
 * offset. Each pass splits its output rows across threads when the work is large enough.
 */
#include "recognition/bilinear_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core/utility.hpp>
#include <vector>

#include "core/errors.hpp"
#include "recognition/bilinear_weights.hpp"
#include "recognition/vector_clones.hpp"

namespace tavrin {
namespace {

using bilinear::AxisWeights;
using bilinear::clip8;
using bilinear::kHalf;

// Pictures smaller than this many output values are not worth splitting across threads.
constexpr std::int64_t kParallelWork = 1 << 16;

// Small jobs run on the calling thread. A horizontal pass to 32 rows of 100 pixels with 5 taps
// counts as 16000, below 65536, so it stays there. The body may be called for several ranges at
// once, so it may write only the rows of its own range.
template <typename Rows>
void for_rows(int rows, std::int64_t work, Rows&& body) {
  if (work < kParallelWork) {
    body(cv::Range(0, rows));
  } else {
    cv::parallel_for_(cv::Range(0, rows), body);
  }
}

// Resamples along each row, for source rows from `row_begin`. TAPS > 0: every window has
// exactly TAPS taps (see bilinear::fix_window_length).
template <int C, int TAPS>
void horizontal_pass(const cv::Mat& src, cv::Mat& dst, int row_begin, const AxisWeights& axis) {
  const int out_width = dst.cols;
  for_rows(dst.rows, static_cast<std::int64_t>(dst.rows) * out_width * axis.taps,
           [&](const cv::Range& range) {
             for (int y = range.start; y < range.end; ++y) {
               const std::uint8_t* in = src.ptr<std::uint8_t>(row_begin + y);
               std::uint8_t* out = dst.ptr<std::uint8_t>(y);
               for (int x = 0; x < out_width; ++x) {
                 // Weights lie in blocks of axis.taps per output pixel, even where a window uses
                 // fewer, so the stride is taps and not count.
                 const std::int32_t* k = &axis.weights[static_cast<std::size_t>(x) * axis.taps];
                 const std::uint8_t* p = in + static_cast<std::ptrdiff_t>(axis.first[x]) * C;
                 std::int32_t sum[C];
                 for (int c = 0; c < C; ++c) sum[c] = kHalf;
                 // With TAPS above 0 the loop length is known at compile time, which lets the
                 // compiler unroll it.
                 const int count = TAPS > 0 ? TAPS : axis.count[x];
                 for (int t = 0; t < count; ++t) {
                   for (int c = 0; c < C; ++c) sum[c] += p[t * C + c] * k[t];
                 }
                 for (int c = 0; c < C; ++c) out[x * C + c] = clip8(sum[c]);
               }
             }
           });
}

// The hot loops of the vertical pass, built for AVX2 too and picked when the processor has it.
TAVRIN_VECTOR_CLONES void accumulate_row(std::int32_t* sum, const std::uint8_t* in,
                                         std::int32_t weight, int n) {
  for (int j = 0; j < n; ++j) sum[j] += in[j] * weight;
}

TAVRIN_VECTOR_CLONES void clip_row(std::uint8_t* out, const std::int32_t* sum, int n) {
  for (int j = 0; j < n; ++j) out[j] = clip8(sum[j]);
}

// Resamples along each column; rows of `src` are indexed from `row_offset`.
void vertical_pass(const cv::Mat& src, cv::Mat& dst, int row_offset, const AxisWeights& axis) {
  const int row_length = dst.cols * dst.channels();
  for_rows(dst.rows, static_cast<std::int64_t>(dst.rows) * row_length * axis.taps,
           [&](const cv::Range& range) {
             // Allocated per range, so that threads never share the accumulator; it is refilled
             // with the rounding term for every output row.
             std::vector<std::int32_t> sum(row_length);
             for (int y = range.start; y < range.end; ++y) {
               std::fill(sum.begin(), sum.end(), kHalf);
               const std::int32_t* k = &axis.weights[static_cast<std::size_t>(y) * axis.taps];
               // Turns a source row number into a row of src: with row_offset 2, a window starting
               // at source row 5 reads from row 3.
               const int first = axis.first[y] - row_offset;
               for (int t = 0; t < axis.count[y]; ++t) {
                 // Adding one whole source row at a time walks memory in order and leaves a simple
                 // loop to vectorize, instead of jumping between rows for each column.
                 accumulate_row(sum.data(), src.ptr<std::uint8_t>(first + t), k[t], row_length);
               }
               clip_row(dst.ptr<std::uint8_t>(y), sum.data(), row_length);
             }
           });
}

template <int C>
void run_horizontal(const cv::Mat& src, cv::Mat& dst, int row_begin, const AxisWeights& axis,
                    bool fixed) {
  // When fixed is true all windows have the same length, so the first one speaks for all. Other
  // lengths, and windows that differ, take the general version, which reads the count of each
  // pixel.
  const int length = axis.count.front();
  if (fixed && length == 4) return horizontal_pass<C, 4>(src, dst, row_begin, axis);
  if (fixed && length == 5) return horizontal_pass<C, 5>(src, dst, row_begin, axis);
  if (fixed && length == 7) return horizontal_pass<C, 7>(src, dst, row_begin, axis);
  horizontal_pass<C, 0>(src, dst, row_begin, axis);
}

void run_horizontal(const cv::Mat& src, cv::Mat& dst, int row_begin, AxisWeights axis) {
  // Has to run before the dispatch, since the fixed-length versions ignore axis.count and rely on
  // this result.
  const bool fixed = bilinear::fix_window_length(axis, src.cols);
  switch (src.channels()) {
    case 1:
      return run_horizontal<1>(src, dst, row_begin, axis, fixed);
    case 2:
      return run_horizontal<2>(src, dst, row_begin, axis, fixed);
    case 3:
      return run_horizontal<3>(src, dst, row_begin, axis, fixed);
    // Only 4 channels can arrive here, because resize_bilinear has already rejected counts outside
    // 1 to 4.
    default:
      return run_horizontal<4>(src, dst, row_begin, axis, fixed);
  }
}

}  // namespace

cv::Mat resize_bilinear(const cv::Mat& source, int width, int height) {
  if (source.empty() || source.dims != 2) throw ValueError("Cannot resize an empty picture");
  if (source.depth() != CV_8U || source.channels() < 1 || source.channels() > 4) {
    throw ValueError("Bilinear resize needs an 8-bit picture with 1 to 4 channels");
  }
  if (width < 1 || height < 1)
    throw ValueError("Bilinear resize needs a target size of at least 1");

  const bool need_horizontal = width != source.cols;
  const bool need_vertical = height != source.rows;
  // A clone, so the caller gets pixels of its own; returning source would share its buffer.
  if (!need_horizontal && !need_vertical) return source.clone();

  const AxisWeights rows = bilinear::axis_weights(source.rows, height);
  cv::Mat stage = source;
  int row_offset = 0;
  if (need_horizontal) {
    // Only the source rows that the vertical pass reads are resampled.
    const int first_row = rows.first.front();
    // Windows move only downwards, so the first one starts the needed range and the last one ends
    // it.
    const int end_row = rows.first.back() + rows.count.back();
    // Without a vertical pass each source row becomes an output row, so all are resampled, from
    // offset 0.
    const int used_rows = need_vertical ? end_row - first_row : source.rows;
    row_offset = need_vertical ? first_row : 0;
    cv::Mat horizontal(used_rows, width, source.type());
    run_horizontal(source, horizontal, row_offset, bilinear::axis_weights(source.cols, width));
    stage = horizontal;
  }
  // Reached only after a horizontal pass, as equal sizes returned earlier, so stage is a new
  // picture here and not the source.
  if (!need_vertical) return stage;
  cv::Mat result(height, width, source.type());
  vertical_pass(stage, result, row_offset, rows);
  return result;
}

}  // namespace tavrin
