// Conversions at the Python boundary: numpy arrays to and from cv::Mat, and Python values
// to and from JSON values (records with fixed keys keep their order both ways).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>

namespace tavrin::python {

namespace py = pybind11;

// A view of an 8-bit numpy array of height x width (x channels, 1 to 4). The array must stay
// alive while the view is used. A non-contiguous array is first copied into `keep_alive`.
// Throws TypeError for anything else.
[[nodiscard]] cv::Mat mat_view(const py::handle& array, py::object& keep_alive);

// A new numpy array holding a copy of the pixels.
[[nodiscard]] py::array_t<std::uint8_t> to_numpy(const cv::Mat& mat);

// Python values (dict, list, tuple, str, bool, int, float, None, numpy scalars) as JSON.
// Throws TypeError for other values.
[[nodiscard]] nlohmann::ordered_json to_json_value(const py::handle& value);

[[nodiscard]] py::object to_python(const nlohmann::ordered_json& value);

}  // namespace tavrin::python
