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

// Defines an extension module like PYBIND11_MODULE, except that an exception
// raised by the module body reaches the importer as it is (a ValueError from a
// setting stays a ValueError) instead of being wrapped in an ImportError.
#define ZUT_MODULE(name, variable)                                                            \
    static ::pybind11::module_::module_def PYBIND11_CONCAT(zut_module_def_, name);            \
    static void PYBIND11_CONCAT(zut_init_, name)(::pybind11::module_ &);                      \
    PYBIND11_PLUGIN_IMPL(name) {                                                              \
        PYBIND11_CHECK_PYTHON_VERSION                                                         \
        PYBIND11_ENSURE_INTERNALS_READY                                                       \
        auto m = ::pybind11::module_::create_extension_module(                                \
            PYBIND11_TOSTRING(name), nullptr, &PYBIND11_CONCAT(zut_module_def_, name));       \
        try {                                                                                 \
            PYBIND11_CONCAT(zut_init_, name)(m);                                              \
            return m.ptr();                                                                   \
        } catch (::pybind11::error_already_set & e) {                                         \
            e.restore();                                                                      \
        } catch (::pybind11::builtin_exception & e) {                                         \
            e.set_error();                                                                    \
        } catch (const std::exception &e) {                                                   \
            ::pybind11::set_error(PyExc_ImportError, e.what());                               \
        }                                                                                     \
        return nullptr;                                                                       \
    }                                                                                         \
    void PYBIND11_CONCAT(zut_init_, name)(::pybind11::module_ & (variable))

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

// dir(obj) as a list.
ZC_API py::list dir(py::handle obj);

// getattr(obj, name, None) where any Exception raised by the lookup counts as absent.
ZC_API py::object getattr_or_none(py::handle obj, const char *name);

}  // namespace zc

// ---- lazy iterators (iter.cpp) ----
#include <functional>
namespace zc {
// An iterator object whose next item is produced by `next`; returning an empty
// py::object() ends the iteration, a raised exception propagates to the caller
// (and ends the iteration too).  The iterator is exhausted exactly once.
ZC_API py::object lazy_iter(std::function<py::object()> next);
}  // namespace zc
