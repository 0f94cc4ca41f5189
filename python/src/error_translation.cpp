// The library's error kinds become the Python built-in errors of the same names.
#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>

#include "bindings.hpp"
#include "core/errors.hpp"

namespace tavrin::python {
namespace {

// Compares the names exactly and in turn; a name that is not in the table falls back to
// RuntimeError.
PyObject* python_kind(const char* name) {
  struct Kind {
    const char* name;
    PyObject* type;
  };
  const Kind kinds[] = {
      {"ValueError", PyExc_ValueError},
      {"TypeError", PyExc_TypeError},
      {"KeyError", PyExc_KeyError},
      {"RuntimeError", PyExc_RuntimeError},
      {"NotImplementedError", PyExc_NotImplementedError},
      {"OSError", PyExc_OSError},
      {"TimeoutError", PyExc_TimeoutError},
      {"FileNotFoundError", PyExc_FileNotFoundError},
  };
  for (const auto& kind : kinds) {
    if (std::strcmp(kind.name, name) == 0) return kind.type;
  }
  return PyExc_RuntimeError;
}

}  // namespace

void bind_errors(py::module_& /*m*/) {
  // Rethrowing is the way to learn the type held by an exception_ptr. An exception that also
  // carries ErrorKind is turned into its Python error with the text of what(); one that does not
  // leaves the translator again, and pybind11 offers it to the next one.
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      const auto* kind = dynamic_cast<const ErrorKind*>(&e);
      if (kind == nullptr) throw;  // pybind11's own translators take the rest
      PyErr_SetString(python_kind(kind->kind_name()), e.what());
    }
  });
}

}  // namespace tavrin::python
