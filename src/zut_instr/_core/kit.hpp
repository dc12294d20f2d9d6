// The helper kit: the small C-API idioms every module needs, written once.
//
// Each helper throws py::error_already_set when the interpreter reported an
// error, so callers can write straight-line C++ and let the module's exception
// boundary hand the error back to Python.
#pragma once

#include <pybind11/pybind11.h>

#if defined(ZUT_CORE_BUILD)
#define ZC_API __attribute__((visibility("default")))
#else
#define ZC_API
#endif

namespace zc {
namespace py = pybind11;

// A new reference from a C-API call, or error_already_set when it failed.
inline py::object steal(PyObject *p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
// The interpreter's truth test; an exception of __bool__/__len__ propagates.
inline bool truth(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
// The next item of an iterator, or a null object at its end.
inline py::object next_of(py::handle it) {
    PyObject *raw = PyIter_Next(it.ptr());
    if (!raw && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(raw);
}
// `item in container`.
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
// o[key], o[i], o[key] = v, getattr(o, name), iter(o).
inline py::object getitem(py::handle o, py::handle key) { return steal(PyObject_GetItem(o.ptr(), key.ptr())); }
inline py::object getitem(py::handle o, Py_ssize_t i) { return steal(PySequence_GetItem(o.ptr(), i)); }
inline void setitem(py::handle o, py::handle key, py::handle v) {
    if (PyObject_SetItem(o.ptr(), key.ptr(), v.ptr()) < 0) throw py::error_already_set();
}
inline py::object attr_of(py::handle o, const char *name) { return steal(PyObject_GetAttrString(o.ptr(), name)); }
inline py::object iter_of(py::handle o) { return steal(PyObject_GetIter(o.ptr())); }

// Unpacks any iterable into exactly n items, with the interpreter's own error
// texts ("cannot unpack non-iterable ...", "not enough values to unpack ...",
// "too many values to unpack ...").
ZC_API void unpack(py::handle seq, py::object *out, Py_ssize_t n);

// mapping.get(key): the value, or None when the key is absent.  A plain dict is
// read directly; any other mapping through its own get().
ZC_API py::object get_or_none(py::handle mapping, py::handle key);

// Whether the package logger would emit a DEBUG line.  Read at each call from
// zut_instr.zut_logging: when that module has no `logger` (a stand-in module),
// the answer is yes and the message goes to its `debug`, which decides.
ZC_API bool debug_enabled();

}  // namespace zc
