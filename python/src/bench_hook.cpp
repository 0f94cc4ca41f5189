// The pipeline benchmark's hook, built only into the benchmark's copy of the package
// (-DTAVRIN_BUILD_BENCH=ON, <build>/bench/python): the C++ entry's own time per call on the
// package's detector and reader, in this process, so that the Python entry can be compared
// with it on the very same objects.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <vector>

#include "bindings.hpp"
#include "conversions.hpp"
#include "recognition/detector_base.hpp"
#include "recognition/pipeline_adapters.hpp"
#include "recognition/pipeline_entry.hpp"
#include "recognition/reader_v17.hpp"

namespace tavrin::python {
namespace {

// Milliseconds per tavrin_anpr_from_cv2 call, `rounds` calls.
std::vector<double> time_cpp_entry(const tv_anpr_detector_v17_base& anpr_d,
                                   const tv_anpr_ocr_v17_base& anpr_r, const py::object& img,
                                   int rounds) {
  py::object keep_alive;
  const cv::Mat picture = mat_view(img, keep_alive);
  const DetectorAdapter<tv_anpr_detector_v17_base> detector(anpr_d);
  const ReaderAdapter<tv_anpr_ocr_v17_base> reader(anpr_r, "tv_anpr_ocr_v17_base");
  std::vector<double> times;
  py::gil_scoped_release release;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    (void)tavrin_anpr_from_cv2(detector, reader, picture);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return times;
}

}  // namespace

void bind_bench_hook(py::module_& m) {
  m.def("_time_cpp_entry", &time_cpp_entry, py::arg("anpr_d"), py::arg("anpr_r"), py::arg("img"),
        py::arg("rounds"), "Benchmark hook: milliseconds per C++ tavrin_anpr_from_cv2 call.");
}

}  // namespace tavrin::python
