// Small helpers shared by the concern files of the dependency module.
#include "dep.hpp"

namespace dep {

PyObject *g_dict = nullptr;  // borrowed (declared in dep.hpp)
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
    return zc::import("builtins").attr("sorted")(items, py::arg("key") = key);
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

void log_debug(const py::object &text) { global("logging").attr("debug")(text); }
void log_info(const py::object &text) { global("logging").attr("info")(text); }

}  // namespace dep
