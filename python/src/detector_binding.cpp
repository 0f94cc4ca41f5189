// The plate detector for Python: the factory and the `detector` call on numpy arrays.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "bindings.hpp"
#include "conversions.hpp"
#include "recognition/detector_base.hpp"
#include "recognition/detector_factory.hpp"

namespace tavrin::python {

void bind_detector(py::module_& m) {
  py::class_<tv_anpr_detector_v17_base>(m, "tv_anpr_detector_v17_base")
      .def(
          "detector",
          [](const tv_anpr_detector_v17_base& self, const py::object& img) {
            py::object keep_alive;
            const cv::Mat bgr = img.is_none() ? cv::Mat() : mat_view(img, keep_alive);
            std::vector<PlateDetection> plates;
            {
              py::gil_scoped_release release;
              plates = self.detector(bgr);
            }
            py::list records;
            for (const auto& plate : plates) {
              py::dict record;
              py::list bbox;
              for (const float value : plate.bbox) bbox.append(static_cast<double>(value));
              record["bbox"] = bbox;
              record["score"] = static_cast<double>(plate.score);
              record["class"] = plate.class_name;
              records.append(record);
            }
            return records;
          },
          py::arg("img"),
          "Finds the plates in a blue-green-red uint8 array: a list of {'bbox', 'score', "
          "'class'} dicts.")
      .def_property_readonly("backend", &tv_anpr_detector_v17_base::backend)
      .def_property_readonly("conf_thres", &tv_anpr_detector_v17_base::conf_thres)
      .def_property_readonly("iou_thres", &tv_anpr_detector_v17_base::iou_thres)
      .def_property_readonly("input_size", [](const tv_anpr_detector_v17_base& self) {
        return py::make_tuple(self.input_height(), self.input_width());
      });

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
