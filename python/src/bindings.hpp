// The parts of the tavrin_anpr._native extension, each binding one library module's
// Python-facing names, and the Python error that carries its kind across C++ code.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "core/errors.hpp"

namespace tavrin::python {

namespace py = pybind11;

void bind_errors(py::module_& m);
void bind_pipeline(py::module_& m);
void bind_detector(py::module_& m);
void bind_reader(py::module_& m);
void bind_regions(py::module_& m);
void bind_utils(py::module_& m);
void bind_provisioning(py::module_& m);
void bind_mmc(py::module_& m);
void bind_mmc_local(py::module_& m);
#ifdef TAVRIN_BENCH_HOOK
void bind_bench_hook(py::module_& m);
#endif

// A Python exception raised by a caller's object (a make/model/colour back-end), kept as
// its Python kind name and message so that C++ code can describe it without the GIL.
class PythonError : public std::runtime_error, public ErrorKind {
 public:
  PythonError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  [[nodiscard]] const char* kind_name() const noexcept override { return kind_.c_str(); }

 private:
  std::string kind_;
};

}  // namespace tavrin::python
