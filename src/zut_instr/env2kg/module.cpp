// env2kg: start-up.  Binds every module-level name in its fixed order; the
// definitions live in the concern files listed in env2kg.hpp.
#include "env2kg.hpp"

namespace e2k {

PyObject *g_dict = nullptr;

void def(py::module_ &m, const char *name, py::cpp_function f) {
    f.attr("__module__") = m.attr("__name__");
    m.attr(name) = f;
}

bool starts_with(py::handle text, py::handle prefix) {
    if (PyUnicode_CheckExact(text.ptr()) && PyUnicode_CheckExact(prefix.ptr())) {
        Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    }
    return truth(attr_of(text, "startswith")(prefix));
}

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

}  // namespace e2k

namespace py = pybind11;
namespace {

void start_up(py::module_ &m) {
    using namespace e2k;
    g_dict = m.attr("__dict__").ptr();
    py::options options;  // functions carry no generated signature texts
    options.disable_function_signatures();

    m.attr("dependency") = zc::import_sibling("dependency");
    m.attr("misc") = zc::import_sibling("misc");
    m.attr("logging") = zc::import_sibling("zut_logging");

    bind_params_head(m);
    bind_renderers(m);
    bind_exporter_class(m);
    bind_params_tail(m);
    bind_concepts(m);
}

}  // namespace

ZUT_MODULE(env2kg, m) { start_up(m); }
