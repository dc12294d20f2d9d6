// Small helpers shared by the concern files of the dependency module.
#include "dep.hpp"
#include "record/encode.hpp"

namespace dep {

PyObject *g_dict = nullptr;  // kept for the process (declared in dep.hpp)
Originals g_orig;

py::object text_of(py::handle x) {
    if (PyUnicode_CheckExact(x.ptr())) return py::reinterpret_borrow<py::object>(x);
    py::str spec("");
    return steal(PyObject_Format(x.ptr(), spec.ptr()));
}

py::object prefixed(const char *prefix, py::handle x) {
    py::object text = text_of(x);
    return steal(PyUnicode_Concat(interned(prefix), text.ptr()));
}

py::list sorted_by_item(py::handle items, Py_ssize_t index) {
    py::object key = zc::import("operator").attr("itemgetter")(index);
    py::object sorted = zc::import("builtins").attr("sorted")(items, py::arg("key") = key);
    // A list of its own: callers walk it by position while running Python, and
    // a replaced sorted() may hand back a list it keeps.  The list sorted()
    // makes is held by nobody else and needs no copy.
    if (PyList_CheckExact(sorted.ptr()) && Py_REFCNT(sorted.ptr()) == 1) return py::reinterpret_borrow<py::list>(sorted);
    return zc::list_copy(sorted);
}

bool starts_with(py::handle text, const char *prefix) {
    if (PyUnicode_CheckExact(text.ptr())) {
        Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), interned(prefix), 0, PY_SSIZE_T_MAX, -1);
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }
    return truth(attr_of(text, "startswith")(py::str(prefix)));
}

bool less(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::str str_of(py::handle o) { return py::reinterpret_steal<py::str>(steal(PyObject_Str(o.ptr())).release()); }

namespace {

// The name itself when it can be hashed, else its unrepresentable text.
py::object hashable_name(PyObject *name) {
    if (PyUnicode_CheckExact(name) || PyLong_CheckExact(name) || PyObject_Hash(name) != -1)
        return py::reinterpret_borrow<py::object>(name);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    py::error_already_set e;
    return zc::record::unrepresentable(e);
}

}  // namespace

py::object hashable_columns(py::handle columns) {
    PyObject *cols = columns.ptr();
    // Anything but a list or tuple is left to add_table_info as it is.
    if (!PyList_Check(cols) && !PyTuple_Check(cols)) return py::reinterpret_borrow<py::object>(columns);
    py::object out;  // the copy, from the first name replaced on
    // The size is read at each step: a name's __hash__ may change the list.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(cols); ++i) {
        py::object name = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(cols, i));
        py::object safe = hashable_name(name.ptr());
        if (!out && safe.ptr() == name.ptr()) continue;
        if (!out) out = steal(PySequence_List(steal(PySequence_GetSlice(cols, 0, i)).ptr()));
        if (PyList_Append(out.ptr(), safe.ptr()) < 0) throw py::error_already_set();
    }
    if (!out) return py::reinterpret_borrow<py::object>(columns);
    return steal(PyList_AsTuple(out.ptr()));
}

void log_debug(const py::object &text) { global("logging").attr("debug")(text); }
void log_info(const py::object &text) { global("logging").attr("info")(text); }

}  // namespace dep
