#include "zut_core.hpp"

namespace zc {

void unpack(py::handle seq, py::object *out, Py_ssize_t n) {
    PyObject *raw = PyObject_GetIter(seq.ptr());
    if (!raw) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(seq.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object it = py::reinterpret_steal<py::object>(raw);
    for (Py_ssize_t i = 0; i < n; ++i) {
        out[i] = next_of(it);
        if (!out[i]) {
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
            throw py::error_already_set();
        }
    }
    if (next_of(it)) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        throw py::error_already_set();
    }
}

py::object get_or_none(py::handle mapping, py::handle key) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject *v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v) return py::reinterpret_borrow<py::object>(v);
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return attr_of(mapping, "get")(key);
}

bool debug_enabled() {
    static PyObject *k_logger = PyUnicode_InternFromString("logger");
    static PyObject *k_enabled = PyUnicode_InternFromString("isEnabledFor");
    static PyObject *debug_level = PyLong_FromLong(10);
    py::object logging = import("zut_instr.zut_logging");
    PyObject *logger = PyObject_GetAttr(logging.ptr(), k_logger);
    if (!logger) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return true;
    }
    py::object lg = py::reinterpret_steal<py::object>(logger);
    return truth(steal(PyObject_CallMethodOneArg(lg.ptr(), k_enabled, debug_level)));
}

}  // namespace zc
