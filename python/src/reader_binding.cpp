// The plate reader for Python: the factories, `predict` on one picture or a list of them
// (a tuple is not a list), region switching with the fallback warning as a UserWarning.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "conversions.hpp"
#include "core/errors.hpp"
#include "recognition/reader_factory.hpp"
#include "recognition/reader_messages.hpp"
#include "recognition/reader_v17.hpp"

namespace tavrin::python {
namespace {

py::tuple reading_tuple(const PlateReading& reading) {
  return py::make_tuple(reading.text, reading.confidence);
}

// A list takes the batch path and gives a list of (text, confidence) tuples; anything else is
// treated as one picture and gives a single tuple. The batch path accepts only items that already
// are numpy arrays, while the single path lets as_array convert what it can.
py::object predict(const tv_anpr_ocr_v17_base& self, const py::object& images) {
  if (py::isinstance<py::list>(images)) {
    // One slot per item, sized before the loop: mat_view gets a reference to a slot, and a vector
    // that grew would move them. The slots outlive the reading, so the objects put there are still
    // held while the crops are in use.
    std::vector<py::object> keep_alive(py::len(images));
    std::vector<cv::Mat> crops;
    std::size_t i = 0;
    for (const auto& item : images) {
      if (!py::isinstance<py::array>(item)) {
        // The first item that is not an array fails the whole list before any crop has been read.
        throw TypeError("Expected numpy.ndarray, got " + type_name(item));
      }
      crops.push_back(mat_view(item, keep_alive[i++]));
    }
    std::vector<PlateReading> readings;
    {
      // Other Python threads run during the reading. The block ends before the answers are built,
      // because creating Python objects needs the lock again; keep_alive sits outside it so that
      // its references are also dropped with the lock held.
      py::gil_scoped_release release;
      readings = self.predict(crops);
    }
    py::list answers;
    for (const auto& reading : readings) answers.append(reading_tuple(reading));
    return answers;
  }
  py::object array;
  try {
    array = as_array(images);
  } catch (py::error_already_set&) {
    // Only a Python exception from as_array becomes this ValueError. mat_view is called after the
    // try block, so its own errors keep their type and text.
    throw ValueError("Invalid input");
  }
  py::object keep_alive;
  const cv::Mat crop = mat_view(array, keep_alive);
  PlateReading reading;
  {
    py::gil_scoped_release release;
    reading = self.predict(crop);
  }
  return reading_tuple(reading);
}

}  // namespace

void bind_reader(py::module_& m) {
  // Region fallback warnings reach Python callers as UserWarning (an error when the
  // warnings filter says so).
  set_reader_warning_sink([](const std::string& message) {
    // A reading runs with the lock released, so a warning raised during one has to take it first;
    // acquiring it again on a thread that already holds it is harmless.
    py::gil_scoped_acquire gil;
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) throw py::error_already_set();
  });

  // No constructor is bound, so Python code cannot create the class directly and gets its readers
  // from the factory functions below. `region` and `current_region` share one getter.
  py::class_<tv_anpr_ocr_v17_base>(m, "tv_anpr_ocr_v17_base")
      .def("predict", &predict, py::arg("images"),
           "Reads one blue-green-red picture, (text, confidence), or a list of them.")
      .def(
          "set_region",
          [](tv_anpr_ocr_v17_base& self, const py::object& region) {
            const auto text = text_or_none(region, "region");
            // The factories below pass None on as an absent value; a region switch needs an actual
            // name, so None is refused here.
            if (!text) throw TypeError("region must be str, not None");
            self.set_region(*text);
          },
          py::arg("region"))
      .def_property_readonly("current_region", &tv_anpr_ocr_v17_base::current_region)
      .def_property_readonly("available_regions", &tv_anpr_ocr_v17_base::available_regions)
      .def_property_readonly("model_name", &tv_anpr_ocr_v17_base::model_name)
      .def_property_readonly("backend", &tv_anpr_ocr_v17_base::backend)
      .def_property_readonly("region", &tv_anpr_ocr_v17_base::current_region);

  m.def(
      "tv_anpr_ocr_v17",
      [](const py::object& model, const py::object& region, const py::object& backend) {
        return tv_anpr_ocr_v17(text_or_none(model, "model"), text_or_none(region, "region"),
                               text_or_none(backend, "backend"));
      },
      py::arg("model"), py::arg("region"), py::arg("backend") = "auto",
      "Builds and loads a v17 plate reader for a region.");
  m.def(
      "tv_anpr_ocr",
      [](const py::object& model, const py::object& region, const py::object& version,
         const py::object& backend) {
        return tv_anpr_ocr(text_or_none(model, "model"), text_or_none(region, "region"),
                           text_or_none(version, "version"), text_or_none(backend, "backend"));
      },
      py::arg("model"), py::arg("region"), py::arg("version") = "v17", py::arg("backend") = "auto",
      "Builds a plate reader of a model generation (only v17 exists).");
}

}  // namespace tavrin::python
