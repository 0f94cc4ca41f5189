// The small library modules for Python: region aliases, the NMS utility and the model store.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "conversions.hpp"
#include "core/errors.hpp"
#include "provisioning/model_download.hpp"
#include "recognition/nms.hpp"
#include "recognition/region_alias_table.hpp"
#include "recognition/region_mapping.hpp"

namespace tavrin::python {
namespace {

// forcecast lets callers pass lists or other number types, which numpy turns into packed 32-bit
// floats before this runs. An array of shape (0, 4) gives an empty result, but a plain empty list
// has one dimension and is refused. The dimension count is tested first, so shape(1) is not read
// when it does not exist.
std::vector<Box> boxes_from(
    const py::array_t<float, py::array::c_style | py::array::forcecast>& boxes) {
  if (boxes.ndim() != 2 || boxes.shape(1) != 4) throw ValueError("boxes must be an N x 4 array");
  std::vector<Box> result(static_cast<std::size_t>(boxes.shape(0)));
  // This view skips the bounds check on each access; the shape test above is what keeps j below 4
  // within range.
  const auto view = boxes.unchecked<2>();
  for (py::ssize_t i = 0; i < boxes.shape(0); ++i) {
    for (py::ssize_t j = 0; j < 4; ++j)
      result[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = view(i, j);
  }
  return result;
}

}  // namespace

// Each function takes a plain object and sends it through text_form, so a number is looked up as
// its text, and a missing argument reaches the library as an empty optional.
void bind_regions(py::module_& m) {
  // Any value is taken by its text form; an unknown one is refused with the ValueError.
  m.def(
      "normalize_region_alias",
      [](const py::object& region) { return normalize_region_alias(text_form(region)); },
      py::arg("region") = py::none());
  m.def(
      "to_internal_region",
      [](const py::object& region) { return to_internal_region(text_form(region)); },
      py::arg("region") = py::none());
  m.def(
      "to_api_region", [](const py::object& region) { return to_api_region(text_form(region)); },
      py::arg("region") = py::none());
  // A Python dict filled once, when the module is loaded. Changing it from Python does not alter
  // the native REGION_MAPPING. If an alias occurred twice, the later entry would win.
  py::dict mapping;
  for (const auto& entry : REGION_MAPPING)
    mapping[py::str(std::string(entry.alias))] = std::string(entry.code);
  m.attr("REGION_MAPPING") = mapping;
}

void bind_utils(py::module_& m) {
  m.def(
      "nms",
      [](const py::array_t<float, py::array::c_style | py::array::forcecast>& boxes,
         const py::array_t<float, py::array::c_style | py::array::forcecast>& scores,
         double iou_threshold) {
        const auto box_list = boxes_from(boxes);
        // Reads the scores as one flat run of size() values, so both N and N x 1 arrays work.
        const std::vector<float> score_list(scores.data(), scores.data() + scores.size());
        const auto keep = nms(box_list, score_list, iou_threshold);
        // The kept positions are returned as 64-bit integers, a type numpy accepts as an index, so
        // the caller can write boxes[keep].
        py::array_t<std::int64_t> result(static_cast<py::ssize_t>(keep.size()));
        std::copy(keep.begin(), keep.end(), result.mutable_data());
        return result;
      },
      py::arg("boxes"), py::arg("scores"), py::arg("iou_threshold"));
  // The stl.h conversion to std::array needs exactly four numbers; another length is refused with
  // pybind11's TypeError before compute_iou is called.
  m.def(
      "compute_iou",
      [](const std::array<float, 4>& a, const std::array<float, 4>& b) {
        return compute_iou(a, b);
      },
      py::arg("box_a"), py::arg("box_b"));
}

void bind_provisioning(py::module_& m) {
  // A model name is taken by its text form (None reads "None" in the error message).
  m.def(
      "download_anpr_detector_v17_model",
      [](const py::object& model_name) {
        return download_anpr_detector_v17_model(text_form(model_name));
      },
      py::arg("model_name") = py::none());
  m.def(
      "download_anpr_ocr_v17_model",
      [](const py::object& model_name) {
        return download_anpr_ocr_v17_model(text_form(model_name));
      },
      py::arg("model_name") = py::none());
  // The removed entry points take any arguments and say what replaced them.
  for (const char* removed : {"download_anpr_detector_model", "download_anpr_ocr_model",
                              "download_anpr_detector_v14_model", "download_anpr_ocr_v14_model",
                              "download_anpr_ocr_v15_model", "download_anpr_detector_v16_model",
                              "download_anpr_ocr_v16_model"}) {
    // The open argument list matters: with a fixed signature, an old call with other arguments
    // would stop at pybind11's own argument error and not reach this message. The lambda captures
    // nothing, so the same one serves every name in the list.
    m.def(removed, [](const py::args&, const py::kwargs&) {
      provisioning::detail::throw_removed_entry_point();
    });
  }
}

}  // namespace tavrin::python
