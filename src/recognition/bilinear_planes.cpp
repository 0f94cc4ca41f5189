#include "recognition/bilinear_planes.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/errors.hpp"
#include "recognition/bilinear_rows.hpp"
#include "recognition/bilinear_weights.hpp"

namespace tavrin {
namespace {

using bilinear::AxisWeights;
using bilinear::HorizontalWeights;

// Everything that depends only on the source and target sizes and the row loops.
struct ResizePlan {
  int in_width = 0;
  int in_height = 0;
  int out_width = 0;
  int out_height = 0;
  bilinear::RowLoops loops = bilinear::RowLoops::fastest;
  HorizontalWeights horizontal;
  AxisWeights vertical;
  int window_rows = 0;  // the longest vertical window
  // Whether the VBMI/VNNI loops run both passes (see bilinear_rows.hpp).
  bool vnni = false;
};

std::unique_ptr<ResizePlan> make_plan(int in_width, int in_height, int out_width, int out_height,
                                      bilinear::RowLoops loops) {
  auto plan = std::make_unique<ResizePlan>();
  plan->in_width = in_width;
  plan->in_height = in_height;
  plan->out_width = out_width;
  plan->out_height = out_height;
  plan->loops = loops;
  plan->horizontal = bilinear::horizontal_weights(in_width, out_width);
  plan->vertical = bilinear::axis_weights(in_height, out_height);
  plan->window_rows = *std::max_element(plan->vertical.count.begin(), plan->vertical.count.end());
  // Only the layouts of the row loops that will run: plate crops differ in size from call to
  // call, so their plans are made often.
  if (loops == bilinear::RowLoops::fastest && bilinear::vnni_rows_usable() &&
      plan->horizontal.fixed && bilinear::vnni_vertical_usable(plan->vertical)) {
    bilinear::lay_out_vnni_weights(plan->horizontal);
    plan->vnni = !plan->horizontal.block_x.empty();
  }
  if (!plan->vnni && loops != bilinear::RowLoops::portable) {
    bilinear::lay_out_avx2_weights(plan->horizontal);
  }
  return plan;
}

// Successive calls to one target size usually resize the same source size (a camera's
// frames to the detector's input), while calls to another target size (plate crops to the
// reader's input) come in between on the same threads. So each thread keeps the plan of its
// last call for each target size (a few of them).
const ResizePlan& plan_for(int in_width, int in_height, int out_width, int out_height,
                           bilinear::RowLoops loops) {
  constexpr std::size_t kTargets = 4;
  thread_local std::vector<std::unique_ptr<ResizePlan>> plans;
  const auto same_target = std::find_if(plans.begin(), plans.end(), [&](const auto& plan) {
    return plan->out_width == out_width && plan->out_height == out_height && plan->loops == loops;
  });
  if (same_target != plans.end()) {
    if ((*same_target)->in_width != in_width || (*same_target)->in_height != in_height) {
      *same_target = make_plan(in_width, in_height, out_width, out_height, loops);
    }
    return **same_target;
  }
  if (plans.size() == kTargets) plans.erase(plans.begin());
  plans.push_back(make_plan(in_width, in_height, out_width, out_height, loops));
  return *plans.back();
}

// Both passes with the VBMI/VNNI loops: the latest four resampled rows sit interleaved, and
// each output row weighs them all at once.
// Outputs at least this large go straight to memory: they would not stay in the core's
// caches anyway, and a store that misses them first reads the line it overwrites.
constexpr std::size_t kStreamedBytes = std::size_t{2} << 20;

void resize_vnni(const cv::Mat& bgr, const ResizePlan& plan, float* const out_planes[3]) {
  const int width = plan.out_width;
  const bool streaming = 3 * sizeof(float) * static_cast<std::size_t>(width) *
                             static_cast<std::size_t>(plan.out_height) >=
                         kStreamedBytes;
  const auto channel_bytes = static_cast<std::size_t>(4) * static_cast<std::size_t>(width);
  // Zeroed: the rows outside a window are weighed by zero before they are first written.
  std::vector<std::uint8_t> quads(3 * channel_bytes);
  const AxisWeights& vertical = plan.vertical;
  int next = 0;  // the next source row to resample horizontally
  for (int y = 0; y < plan.out_height; ++y) {
    const int first = vertical.first[y];
    const int count = vertical.count[y];
    for (next = std::max(next, first); next < first + count; ++next) {
      bilinear::horizontal_row_vnni(bgr.ptr<std::uint8_t>(next), plan.horizontal, quads.data(),
                                    next % 4);
    }
    const auto digits = bilinear::vnni_row_digits(
        &vertical.weights[static_cast<std::size_t>(y) * vertical.taps], first, count);
    for (int c = 0; c < 3; ++c) {
      bilinear::vertical_unit_row_vnni(quads.data() + c * channel_bytes, digits, width,
                                       out_planes[c] + static_cast<std::size_t>(y) * width,
                                       streaming);
    }
  }
  if (streaming) bilinear::streamed_stores_done();
}

}  // namespace

void resize_bilinear_rgb_planes(const cv::Mat& bgr, int width, int height, std::span<float> planes,
                                bilinear::RowLoops loops) {
  if (bgr.empty() || bgr.dims != 2) throw ValueError("Cannot resize an empty picture");
  if (bgr.type() != CV_8UC3) {
    throw ValueError("The picture must be 8-bit with 3 channels in blue, green, red order");
  }
  if (width < 1 || height < 1)
    throw ValueError("Bilinear resize needs a target size of at least 1");
  const auto plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (planes.size() != 3 * plane) {
    throw ValueError("The planes must hold 3 x " + std::to_string(height) + " x " +
                     std::to_string(width) + " values");
  }

  const ResizePlan& plan = plan_for(bgr.cols, bgr.rows, width, height, loops);
  const bool vector = loops != bilinear::RowLoops::portable && bilinear::avx2_rows_usable();
  const bool wide = loops == bilinear::RowLoops::fastest && bilinear::avx512_rows_usable();
  // Source channel c (blue, green, red) goes to output plane 2 - c.
  float* const out_planes[3] = {planes.data() + 2 * plane, planes.data() + plane, planes.data()};
  if (plan.vnni) {
    return resize_vnni(bgr, plan, out_planes);
  }
  // The horizontally resampled source rows that the current output row needs, in a ring:
  // windows only move down, so window_rows slots are enough. Each slot is three planar
  // rows, blue, green, red.
  const auto plane_row = static_cast<std::size_t>(width);
  const std::size_t slot = 3 * plane_row;
  std::vector<std::uint8_t> ring(static_cast<std::size_t>(plan.window_rows) * slot);
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(plan.window_rows));
  const AxisWeights& vertical = plan.vertical;

  int next = 0;  // the next source row to resample horizontally
  for (int y = 0; y < height; ++y) {
    const int first = vertical.first[y];
    const int count = vertical.count[y];
    next = std::max(next, first);
    for (; next < first + count; ++next) {
      std::uint8_t* blue = ring.data() + static_cast<std::size_t>(next % plan.window_rows) * slot;
      const std::uint8_t* in = bgr.ptr<std::uint8_t>(next);
      if (vector) {
        bilinear::horizontal_row_avx2(in, plan.horizontal, width, blue, blue + plane_row,
                                      blue + 2 * plane_row);
      } else {
        bilinear::horizontal_pixels(in, plan.horizontal, 0, width, blue, blue + plane_row,
                                    blue + 2 * plane_row);
      }
    }
    const std::int32_t* k = &vertical.weights[static_cast<std::size_t>(y) * vertical.taps];
    for (int c = 0; c < 3; ++c) {
      for (int t = 0; t < count; ++t) {
        rows[t] = ring.data() + static_cast<std::size_t>((first + t) % plan.window_rows) * slot +
                  static_cast<std::size_t>(c) * width;
      }
      float* out = out_planes[c] + static_cast<std::size_t>(y) * width;
      if (wide) {
        bilinear::vertical_unit_row_avx512(rows.data(), k, count, width, out);
      } else if (vector) {
        bilinear::vertical_unit_row_avx2(rows.data(), k, count, width, out);
      } else {
        bilinear::vertical_unit_columns(rows.data(), k, count, 0, width, out);
      }
    }
  }
}

}  // namespace tavrin
