// The plate detector for Python: the factory, the classes of its back-ends and the
// `detector` call on pictures (numpy arrays, or anything numpy turns into one).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "conversions.hpp"
#include "recognition/backend_resolution.hpp"
#include "recognition/detector_base.hpp"
#include "recognition/detector_factory.hpp"
#include "recognition/detector_onnx.hpp"
#include "recognition/detector_tensorrt.hpp"

namespace tavrin::python {
namespace {

// None leaves `bgr` empty, and the empty picture still goes to the detector, which decides what it
// means. Anything else passes through as_array and mat_view, so a wrong shape or element type
// raises TypeError before detection starts.
py::list detect(const tv_anpr_detector_v17_base& self, const py::object& image) {
  py::object array;
  py::object keep_alive;
  cv::Mat bgr;
  if (!image.is_none()) {
    array = as_array(image);
    bgr = mat_view(array, keep_alive);
  }
  std::vector<PlateDetection> plates;
  {
    // `array` and `keep_alive` are declared outside this block because `bgr` may point into numpy
    // memory that must outlive the call. No Python object may be touched until the block ends and
    // the GIL is taken back; the records are built after that.
    py::gil_scoped_release release;
    plates = self.detector(bgr);
  }
  py::list records;
  for (const auto& plate : plates) {
    py::dict record;
    py::list bbox;
    // Widened to double, since a Python float is one; a stored 0.9f therefore shows as
    // 0.8999999761581421.
    for (const float value : plate.bbox) bbox.append(static_cast<double>(value));
    record["bbox"] = bbox;
    record["score"] = static_cast<double>(plate.score);
    record["class"] = plate.class_name;
    records.append(record);
  }
  return records;
}

// A back-end class, constructed as the factory constructs it: (resolution, backend,
// precision, conf_thres, iou_thres).
template <typename Detector>
void bind_backend_class(py::module_& m, const char* name) {
  // Naming the base class gives each back-end the `detector` call and the properties registered on
  // it, so the base must be registered first. The three text arguments arrive as plain objects so
  // that text_or_none can name the wrong one in its TypeError; None becomes an empty optional.
  py::class_<Detector, tv_anpr_detector_v17_base>(m, name).def(
      py::init([](const py::object& resolution, const py::object& backend,
                  const py::object& precision, double conf_thres, double iou_thres) {
        return std::make_unique<Detector>(
            text_or_none(resolution, "resolution"), text_or_none(backend, "backend"),
            text_or_none(precision, "precision"), conf_thres, iou_thres);
      }),
      py::arg("resolution"), py::arg("backend") = "auto", py::arg("precision") = "auto",
      py::arg("conf_thres") = 0.25, py::arg("iou_thres") = 0.5);
}

}  // namespace

// The base class goes first, as the back-end classes refer to it. It gets no constructor, so
// Python code obtains detectors from a back-end class or from the factory.
void bind_detector(py::module_& m) {
  py::class_<tv_anpr_detector_v17_base>(m, "tv_anpr_detector_v17_base")
      .def("detector", &detect, py::arg("image"),
           "Finds the plates in a blue-green-red uint8 picture: a list of {'bbox', 'score', "
           "'class'} dicts.")
      .def_property_readonly("backend", &tv_anpr_detector_v17_base::backend)
      .def_property_readonly("conf_thres", &tv_anpr_detector_v17_base::conf_thres)
      .def_property_readonly("iou_thres", &tv_anpr_detector_v17_base::iou_thres)
      .def_property_readonly("input_size", [](const tv_anpr_detector_v17_base& self) {
        // Height comes before width, the order of a numpy picture's shape.
        return py::make_tuple(self.input_height(), self.input_width());
      });
  bind_backend_class<tv_anpr_detector_v17_cpu>(m, "tv_anpr_detector_v17_cpu");
  bind_backend_class<tv_anpr_detector_v17_cuda>(m, "tv_anpr_detector_v17_cuda");
  bind_backend_class<tv_anpr_detector_v17_dml>(m, "tv_anpr_detector_v17_dml");
  bind_backend_class<tv_anpr_detector_v17_trt>(m, "tv_anpr_detector_v17_trt");
  m.attr("HAS_TENSORRT") = HAS_TENSORRT;

  // Here pybind11 converts the arguments itself: None is refused for `model_name`, while for
  // `backend` it becomes an empty optional. The defaults match those of the back-end classes.
  m.def(
      "tv_anpr_detector_v17",
      [](const std::string& model_name, const std::optional<std::string>& backend,
         double conf_thres, double iou_thres) {
        return tv_anpr_detector_v17(model_name, backend, conf_thres, iou_thres);
      },
      py::arg("model_name"), py::arg("backend") = "auto", py::arg("conf_thres") = 0.25,
      py::arg("iou_thres") = 0.5, "Builds and loads a v17 plate detector.");
}

}  // namespace tavrin::python
