// env2kg: start-up.  Binds every module-level name in its fixed order; the
// definitions live in the concern files listed in env2kg.hpp.
#include "env2kg.hpp"

namespace e2k {

PyObject *g_dict = nullptr;  // kept for the process (declared in env2kg.hpp)

bool starts_with(py::handle text, py::handle prefix) {
    if (PyUnicode_CheckExact(text.ptr()) && PyUnicode_CheckExact(prefix.ptr())) {
        Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    }
    return truth(attr_of(text, "startswith")(prefix));
}

}  // namespace e2k

namespace py = pybind11;
namespace {

void start_up(py::module_ &m) {
    using namespace e2k;
    g_dict = zc::kept_module_dict(m);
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
