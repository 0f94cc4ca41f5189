#include "recognition/bilinear_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core/utility.hpp>
#include <vector>

#include "core/errors.hpp"
#include "recognition/vector_clones.hpp"

namespace tavrin {
namespace {

// Weights are fixed-point with this many fractional bits: 8-bit samples times weights
// summed over the support still fit in 32 bits.
constexpr int kPrecisionBits = 32 - 8 - 2;
constexpr std::int32_t kHalf = std::int32_t{1} << (kPrecisionBits - 1);

// The filter weights of one axis: for output position i, `count[i]` source positions
// from `first[i]`, with weights `weights[i * taps .. i * taps + count[i])`.
struct AxisWeights {
  int taps = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weights;
};

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// Same arithmetic as the image library, step for step, so the rounding matches.
AxisWeights axis_weights(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 1.0 * filter_scale;
  AxisWeights axis;
  axis.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  axis.first.resize(out_size);
  axis.count.resize(out_size);
  axis.weights.assign(static_cast<std::size_t>(out_size) * axis.taps, 0);
  std::vector<double> w(axis.taps);
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const double inverse_scale = 1.0 / filter_scale;
    // Truncating casts, not lround: the window edges must fall exactly where the image
    // library puts them.
    const int first = std::max(static_cast<int>(center - support + 0.5), 0);       // NOLINT
    const int last = std::min(static_cast<int>(center + support + 0.5), in_size);  // NOLINT
    const int count = last - first;
    double total = 0.0;
    for (int t = 0; t < count; ++t) {
      w[t] = triangle((t + first - center + 0.5) * inverse_scale);
      total += w[t];
    }
    for (int t = 0; t < count; ++t) {
      double v = total != 0.0 ? w[t] / total : w[t];
      v *= static_cast<double>(1 << kPrecisionBits);
      axis.weights[static_cast<std::size_t>(i) * axis.taps + t] =
          static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
    }
    axis.first[i] = first;
    axis.count[i] = count;
  }
  return axis;
}

std::uint8_t clip8(std::int32_t sum) {
  if (sum >= (std::int32_t{1} << kPrecisionBits << 8)) return 255;
  if (sum <= 0) return 0;
  return static_cast<std::uint8_t>(sum >> kPrecisionBits);
}

// Gives every output position the same number of taps, so the inner loops have a fixed
// length: windows that would run past the end start earlier, with zero weights in front.
// Zero weights add nothing, so the sums stay exact. Needs taps <= in_size.
bool fix_window_length(AxisWeights& axis, int in_size) {
  if (axis.taps > in_size) return false;
  for (std::size_t i = 0; i < axis.first.size(); ++i) {
    const int shift = axis.first[i] + axis.taps - in_size;
    if (shift > 0) {
      std::int32_t* k = &axis.weights[i * axis.taps];
      std::copy_backward(k, k + axis.count[i], k + axis.count[i] + shift);
      std::fill(k, k + shift, 0);
      axis.first[i] -= shift;
      axis.count[i] += shift;
    }
    axis.count[i] = axis.taps;
  }
  return true;
}

// Pictures smaller than this many output values are not worth splitting across threads.
constexpr std::int64_t kParallelWork = 1 << 16;

template <typename Rows>
void for_rows(int rows, std::int64_t work, Rows&& body) {
  if (work < kParallelWork) {
    body(cv::Range(0, rows));
  } else {
    cv::parallel_for_(cv::Range(0, rows), body);
  }
}

// Resamples along each row, for source rows from `row_begin`. TAPS > 0: every window has
// exactly TAPS taps (see fix_window_length).
template <int C, int TAPS>
void horizontal_pass(const cv::Mat& src, cv::Mat& dst, int row_begin, const AxisWeights& axis) {
  const int out_width = dst.cols;
  for_rows(dst.rows, static_cast<std::int64_t>(dst.rows) * out_width * axis.taps,
           [&](const cv::Range& range) {
             for (int y = range.start; y < range.end; ++y) {
               const std::uint8_t* in = src.ptr<std::uint8_t>(row_begin + y);
               std::uint8_t* out = dst.ptr<std::uint8_t>(y);
               for (int x = 0; x < out_width; ++x) {
                 const std::int32_t* k = &axis.weights[static_cast<std::size_t>(x) * axis.taps];
                 const std::uint8_t* p = in + static_cast<std::ptrdiff_t>(axis.first[x]) * C;
                 std::int32_t sum[C];
                 for (int c = 0; c < C; ++c) sum[c] = kHalf;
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
             std::vector<std::int32_t> sum(row_length);
             for (int y = range.start; y < range.end; ++y) {
               std::fill(sum.begin(), sum.end(), kHalf);
               const std::int32_t* k = &axis.weights[static_cast<std::size_t>(y) * axis.taps];
               const int first = axis.first[y] - row_offset;
               for (int t = 0; t < axis.count[y]; ++t) {
                 accumulate_row(sum.data(), src.ptr<std::uint8_t>(first + t), k[t], row_length);
               }
               clip_row(dst.ptr<std::uint8_t>(y), sum.data(), row_length);
             }
           });
}

template <int C>
void run_horizontal(const cv::Mat& src, cv::Mat& dst, int row_begin, const AxisWeights& axis,
                    bool fixed) {
  if (fixed && axis.taps == 5) return horizontal_pass<C, 5>(src, dst, row_begin, axis);
  if (fixed && axis.taps == 7) return horizontal_pass<C, 7>(src, dst, row_begin, axis);
  horizontal_pass<C, 0>(src, dst, row_begin, axis);
}

void run_horizontal(const cv::Mat& src, cv::Mat& dst, int row_begin, AxisWeights axis) {
  const bool fixed = fix_window_length(axis, src.cols);
  switch (src.channels()) {
    case 1:
      return run_horizontal<1>(src, dst, row_begin, axis, fixed);
    case 2:
      return run_horizontal<2>(src, dst, row_begin, axis, fixed);
    case 3:
      return run_horizontal<3>(src, dst, row_begin, axis, fixed);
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
  if (!need_horizontal && !need_vertical) return source.clone();

  const AxisWeights rows = axis_weights(source.rows, height);
  cv::Mat stage = source;
  int row_offset = 0;
  if (need_horizontal) {
    // Only the source rows that the vertical pass reads are resampled.
    const int first_row = rows.first.front();
    const int end_row = rows.first.back() + rows.count.back();
    const int used_rows = need_vertical ? end_row - first_row : source.rows;
    row_offset = need_vertical ? first_row : 0;
    cv::Mat horizontal(used_rows, width, source.type());
    run_horizontal(source, horizontal, row_offset, axis_weights(source.cols, width));
    stage = horizontal;
  }
  if (!need_vertical) return stage;
  cv::Mat result(height, width, source.type());
  vertical_pass(stage, result, row_offset, rows);
  return result;
}

}  // namespace tavrin
