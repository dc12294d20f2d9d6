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
