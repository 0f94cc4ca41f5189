// tavrin_anpr._native: the compiled part of the tavrin_anpr package. The package's modules
// (tavrin_anpr.tavrin_anpr_sdk, ...) import their names from here.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "core/version.hpp"

PYBIND11_MODULE(_native, m) {
  namespace python = tavrin::python;
  m.doc() = "Compiled core of the tavrin_anpr package";
  m.attr("__version__") = tavrin::kVersion;
  python::bind_errors(m);
  python::bind_pipeline(m);
  python::bind_detector(m);
  python::bind_reader(m);
  python::bind_regions(m);
  python::bind_utils(m);
  python::bind_provisioning(m);
  python::bind_mmc(m);
  python::bind_mmc_local(m);
#ifdef TAVRIN_BENCH_HOOK
  python::bind_bench_hook(m);
#endif
}
