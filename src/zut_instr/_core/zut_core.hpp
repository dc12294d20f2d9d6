// Shared runtime of the zut_instr extension modules.
//
// Every extension module links this library; it holds only what more than one
// module needs: importing without the interpreter's replaceable import function,
// building real Python classes whose methods are C++ callables, and small
// lookup helpers.  Nothing here is specific to one module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#if defined(ZUT_CORE_BUILD)
#define ZC_API __attribute__((visibility("default")))
#else
#define ZC_API
#endif

namespace zc {
namespace py = pybind11;

// Imports a module by its absolute name without going through
// builtins.__import__ (which an import hook may have replaced).
ZC_API py::object import(const char *name);

// Imports a module of this package ("zut_config" -> zut_instr.zut_config),
// the equivalent of a package-relative import.
ZC_API py::object import_sibling(const char *name);

// Creates a real Python class with type(name, bases, namespace); __module__ and
// __qualname__ are set from the given texts.
ZC_API py::object make_class(const char *name, const char *module, py::tuple bases,
                             py::dict ns = py::dict());

// Installs a C++ callable on a class (or into a class namespace) so that it binds
// to instances like a function defined in Python.
ZC_API void set_method(py::handle target, const char *name, const py::cpp_function &f);

// A module's global read at each use (so assignments made by other code take
// effect); a missing name raises NameError as a Python global lookup does.
ZC_API py::object global(PyObject *module_dict, const char *name);

// getattr(obj, name, None) where any Exception raised by the lookup counts as absent.
ZC_API py::object getattr_or_none(py::handle obj, const char *name);

}  // namespace zc
