// Operator wrapping of Series and DataFrame: each operator's special method
// (or, where the class lacks it, the plain method of the same name) becomes a
// recording wrapper whose records carry the short operator name.
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

const char *const kOps[] = {"add",   "radd",     "sub",      "rsub",      "mul", "rmul", "pow", "rpow",
                            "div",   "rdiv",     "truediv",  "rtruediv",  "floordiv", "rfloordiv", "mod",
                            "rmod",  "eq",       "ne",       "le",        "lt",  "ge",   "gt",  "and",
                            "or",    "xor",      "invert",   "neg",       "pos", "contains"};

// Wraps and registers `name` of `cls`; `mkret` is passed only when given.
void wrap_and_register(py::object tape, py::object cls, py::object name, py::object f, py::object mkret) {
    if (mkret.is_none())
        tape.attr("wrap_op")(cls, name, py::arg("tapename") = f);
    else
        tape.attr("wrap_op")(cls, name, py::arg("tapename") = f, py::arg("mkret") = mkret);
    tape.attr("register_func")(cls, name);
}

// One pass over `_ops` for one class.  An AttributeError of the special method
// (missing, or failing registration) falls back to the plain method; anything
// else, and any failure of the fallback, ends the import.
void wrap_ops_of(py::module_ &m, PyObject *g_dict, const char *class_path_module, const char *class_name,
                 py::object mkret) {
    for (py::handle item : zc::global(g_dict, "_ops")) {
        py::object f = py::reinterpret_borrow<py::object>(item);
        m.attr("f") = f;
        py::object tapename = py::str("__") + f + py::str("__");
        m.attr("tapename") = tapename;
        py::object tape = zc::global(g_dict, "tape");
        py::object cls = zc::global(g_dict, "pd").attr("core").attr(class_path_module).attr(class_name);
        try {
            wrap_and_register(tape, cls, tapename, f, mkret);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_AttributeError)) throw;
            wrap_and_register(tape, cls, f, f, mkret);
        }
    }
}

}  // namespace

// Wraps the Series and DataFrame operators when ZUT_PANDAS_REDEFINE_OP is true
// at import; otherwise binds nothing.
void zp_install_operators(py::module_ &m) {
    PyObject *g_dict = m.attr("__dict__").ptr();
    py::object flag = zc::global(g_dict, "zut_config").attr("ZUT_PANDAS_REDEFINE_OP");
    int on = PyObject_IsTrue(flag.ptr());
    if (on < 0) throw py::error_already_set();
    if (!on) return;

    py::list ops;
    for (const char *op : kOps) ops.append(py::str(op));
    m.attr("_ops") = ops;

    // The operator's result is recorded and handed back as pandas made it:
    // clearing the result's `name` here would change what the observed program
    // computes (a column label lost in a later concat, to_frame or groupby).
    m.def(
        "op_mkret", [](py::object, py::object res) { return res; }, py::arg("argdic"), py::arg("res"));

    wrap_ops_of(m, g_dict, "series", "Series", zc::global(g_dict, "op_mkret"));
    wrap_ops_of(m, g_dict, "frame", "DataFrame", py::none());
}
