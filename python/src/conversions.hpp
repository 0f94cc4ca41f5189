// Conversions at the Python boundary: numpy arrays to and from cv::Mat, and Python values
// to and from JSON values (records with fixed keys keep their order both ways).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>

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

// The name of a value's Python type, for error messages.
[[nodiscard]] std::string type_name(const py::handle& value);

// An argument that must be text or None. Throws TypeError naming the argument otherwise.
[[nodiscard]] std::optional<std::string> text_or_none(const py::handle& value, const char* name);

// An argument that any value may fill: None stays none, anything else becomes its text form
// (str(value)), as the region and model-name functions take their arguments.
[[nodiscard]] std::optional<std::string> text_form(const py::handle& value);

// A picture argument as a numpy array: an array as it is, anything else through numpy's
// general conversion (no element type forced; numpy's error passes on when it fails).
[[nodiscard]] py::object as_array(const py::handle& value);

}  // namespace tavrin::python
