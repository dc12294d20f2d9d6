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
    py::object logmod = global("logging");
    py::object logger = zc::getattr_or_none(logmod, "logger");
    if (logger.is_none()) return true;  // a stand-in logger module: let it decide
    py::object enabled = zc::getattr_or_none(logger, "isEnabledFor");
    if (enabled.is_none()) return true;
    return truth(enabled(10));
}

void log_debug(const py::object &text) { global("logging").attr("debug")(text); }
void log_info(const py::object &text) { global("logging").attr("info")(text); }

void add_method(py::dict ns, const char *, const char *name, py::cpp_function f) { zc::set_method(ns, name, f); }

}  // namespace dep
