// Trace outputs (see outputs.hpp).
#include "record/outputs.hpp"

#include "record/guard.hpp"
#include "record/rebindable.hpp"

namespace zc {
namespace record {

namespace {

// A snapshot of the outputs' streams (a stream may change the mapping), or a
// null object when there is none.
py::object streams() {
    PyObject *output = global(names().output);
    if (PyDict_Check(output)) {
        if (PyDict_GET_SIZE(output) == 0) return py::object();
        return steal(PyDict_Values(output));
    }
    static PyObject *k_values = interned("values");
    py::object all = steal(PySequence_List(steal(PyObject_CallMethodNoArgs(output, k_values)).ptr()));
    if (PyList_GET_SIZE(all.ptr()) == 0) return py::object();
    return all;
}
}  // namespace

void write_own(py::handle text, py::handle kwargs) {
    NoInstr guard;
    py::object line_text = py::reinterpret_borrow<py::object>(text);
    if (kwargs && PyDict_GET_SIZE(kwargs.ptr()) > 0) {
        // With keywords the text is a format string filled from them.
        static PyObject *k_format = interned("format");
        py::object format = attr_of(text, k_format);
        py::object empty = steal(PyTuple_New(0));
        line_text = steal(PyObject_Call(format.ptr(), empty.ptr(), kwargs.ptr()));
    }
    py::object all = streams();
    if (!all) return;
    static PyObject *newline = interned("\n");
    py::object line = steal(PyNumber_Add(line_text.ptr(), newline));
    static PyObject *k_write = interned("write");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.ptr()); ++i)
        steal(PyObject_CallMethodOneArg(PyList_GET_ITEM(all.ptr(), i), k_write, line.ptr()));
}

void write(py::handle text) {
    if (rebindable::call_if_rebound(rebindable::write, text)) return;
    write_own(text);
}

void add_output_own(py::object path, py::object key) {
    if (path.is_none()) {
        path = setting("ZUT_TRACE_OUTPUT");
        static PyObject *dash = interned("-");
        int is_dash = PyObject_RichCompareBool(path.ptr(), dash, Py_EQ);
        if (is_dash < 0) throw py::error_already_set();
        if (is_dash) path = attr_of(global("sys"), "stdout");
    }
    if (!truth(key)) key = py::str("<main>");
    PyObject *output = global(names().output);
    if (PyUnicode_Check(path.ptr())) {
        py::object stream = attr_of(import("builtins"), "open")(path, "w+t");
        setitem(output, key, stream);
    } else if (path.is_none()) {
        if (contains(output, key) && PyObject_DelItem(output, key.ptr()) < 0) throw py::error_already_set();
    } else {
        setitem(output, key, path);
    }
}

void set_main_output(py::object path) {
    if (rebindable::call_if_rebound(rebindable::add_output, path)) return;
    add_output_own(path, py::none());
}

void flush_outputs() {
    PyObject *out = PyDict_GetItemWithError(state(), names().output);
    if (!out) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;
    }
    if (!PyDict_Check(out)) return;
    py::object all = steal(PyDict_Values(out));
    static PyObject *k_flush = interned("flush");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.ptr()); ++i) {
        PyObject *r = PyObject_CallMethodNoArgs(PyList_GET_ITEM(all.ptr(), i), k_flush);
        if (r) {
            Py_DECREF(r);
        } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
            PyErr_Clear();  // a stream that cannot flush keeps its lines
        } else {
            throw py::error_already_set();
        }
    }
}

bool has_output() {
    PyObject *out = PyDict_GetItemWithError(state(), names().output);
    if (!out) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    return truth(out);
}

}  // namespace record
}  // namespace zc
