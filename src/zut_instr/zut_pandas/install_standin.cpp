// TEMPORARY: a minimal module body to exercise the operator wrapping and the
// registration table before the module's own functions exist.  Removed when
// the real module body lands.
#include "zut_core.hpp"

namespace py = pybind11;

void zp_install_operators(py::module_ &m);
void zp_install_table(py::module_ &m);

namespace {
// Borrowed pointer, null until the module body sets it; g() reads through it, so no lookup may
// come earlier.
PyObject *g_dict = nullptr;
py::object g(const char *n) { return zc::global(g_dict, n); }
}  // namespace

ZUT_MODULE(zut_pandas, m) {
    g_dict = m.attr("__dict__").ptr();
    m.attr("pd") = zc::import("pandas");
    m.attr("np") = zc::import("numpy");
    m.attr("tape") = zc::import_sibling("tape");
    m.attr("zut_config") = zc::import_sibling("zut_config");
    m.attr("zut_numpy") = zc::import_sibling("zut_numpy");
    // Both mkret functions ignore their first argument and hand the result back unchanged.
    m.def("mkret_df", [](py::object, py::object res) { return res; });
    m.def("mkret_series", [](py::object, py::object res) { return res; });
    // Each of these takes any number of positional arguments and returns None.
    for (const char *name : {"min", "max", "sum", "cumsum", "diff", "mean", "median", "std", "var"})
        m.attr((std::string("mkerr_") + name).c_str()) = py::cpp_function([](py::args) { return py::none(); });
    // The ios and to_expand arguments are accepted but have no effect here.
    m.def(
        "wrap_pd_call",
        [](py::object mod, py::object fname, py::object ics, py::object, py::object mkret, py::object mkerr,
           py::object to_expand) {
            // A name that mod lacks is skipped silently instead of raising.
            if (!py::hasattr(mod, fname)) return;
            py::object tape = g("tape");
            // A function already registered is left as it is, so a repeated call does not wrap it
            // twice.
            if (PyObject_IsTrue(tape.attr("is_registered")(mod, fname).ptr())) return;
            std::string name = py::str(fname);
            // Item access is recorded as "[]"; another name, such as "sum", is recorded unchanged.
            tape.attr("wrap_call")(mod, fname, py::arg("ics") = ics, py::arg("mkret") = mkret,
                                   py::arg("mkerr") = mkerr,
                                   py::arg("tapename") = name == "__getitem__" ? py::str("[]") : py::str(fname));
            tape.attr("register_func")(mod, fname);
            (void)to_expand;
        },
        py::arg("mod"), py::arg("fname"), py::arg("ics") = py::none(), py::arg("ios") = py::none(),
        py::arg("mkret") = py::none(), py::arg("mkerr") = py::none(), py::arg("to_expand") = py::none());
    // Both installers run last, once the names above are bound.
    zp_install_operators(m);
    zp_install_table(m);
}
