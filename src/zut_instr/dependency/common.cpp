// Small helpers shared by the concern files of the dependency module.
#include "dep.hpp"

#include <unordered_map>

namespace dep {

PyObject *g_dict = nullptr;
Originals g_orig;

void keep_original(PyObject *&slot, py::handle fn) {
    Py_INCREF(fn.ptr());  // held for the life of the process
    slot = fn.ptr();
}

py::object text_of(py::handle x) {
    if (PyUnicode_CheckExact(x.ptr())) return py::reinterpret_borrow<py::object>(x);
    py::str spec("");
    return steal(PyObject_Format(x.ptr(), spec.ptr()));
}

py::object prefixed(const char *prefix, py::handle x) {
    py::object text = text_of(x);
    return steal(PyUnicode_Concat(interned(prefix), text.ptr()));
}

PyObject *interned(const char *literal) {
    static auto *cache = new std::unordered_map<const char *, PyObject *>();
    auto it = cache->find(literal);
    if (it != cache->end()) return it->second;
    PyObject *s = PyUnicode_InternFromString(literal);
    if (!s) throw py::error_already_set();
    (*cache)[literal] = s;
    return s;
}

py::list sorted_by_item(py::handle items, Py_ssize_t index) {
    py::object key = zc::import("operator").attr("itemgetter")(index);
    return zc::import("builtins").attr("sorted")(items, py::arg("key") = key);
}

void unpack_error(Py_ssize_t got, Py_ssize_t expected) {
    if (got > expected)
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
    else
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
    throw py::error_already_set();
}

void unpack2(py::handle item, py::object &a, py::object &b) {
    if (PyTuple_Check(item.ptr()) || PyList_Check(item.ptr())) {
        Py_ssize_t n = PySequence_Fast_GET_SIZE(item.ptr());
        if (n != 2) unpack_error(n, 2);
        a = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(item.ptr(), 0));
        b = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(item.ptr(), 1));
        return;
    }
    py::object it = steal(PyObject_GetIter(item.ptr()));
    py::object got[3];
    Py_ssize_t n = 0;
    while (n < 3) {
        PyObject *x = PyIter_Next(it.ptr());
        if (!x) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        got[n++] = py::reinterpret_steal<py::object>(x);
    }
    if (n != 2) unpack_error(n, 2);
    a = got[0];
    b = got[1];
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

bool debug_on() {
    // An attribute that is missing (a stand-in logger module) lets the module decide.
    auto lookup = [](py::handle o, const char *name) -> py::object {
        PyObject *v = PyObject_GetAttr(o.ptr(), interned(name));
        if (v) return py::reinterpret_steal<py::object>(v);
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    };
    py::object logger = lookup(global("logging"), "logger");
    if (!logger) return true;
    py::object enabled = lookup(logger, "isEnabledFor");
    if (!enabled) return true;
    static PyObject *debug_level = PyLong_FromLong(10);
    return truth(steal(PyObject_CallOneArg(enabled.ptr(), debug_level)));
}

void log_debug(const py::object &text) { global("logging").attr("debug")(text); }
void log_info(const py::object &text) { global("logging").attr("info")(text); }

void add_method(py::dict ns, const char *, const char *name, py::cpp_function f) { zc::set_method(ns, name, f); }

}  // namespace dep
