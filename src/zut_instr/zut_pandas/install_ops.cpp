// Operator wrapping of Series and DataFrame: each operator's special method
// (or, where the class lacks it, the plain method of the same name) becomes a
// recording wrapper whose records carry the short operator name.
#include "zut_pandas.hpp"

#include "wrap/py_hooks.hpp"
#include "wrap/register.hpp"

namespace zp {

namespace {

const char *const kOps[] = {"add",   "radd",     "sub",      "rsub",      "mul", "rmul", "pow", "rpow",
                            "div",   "rdiv",     "truediv",  "rtruediv",  "floordiv", "rfloordiv", "mod",
                            "rmod",  "eq",       "ne",       "le",        "lt",  "ge",   "gt",  "and",
                            "or",    "xor",      "invert",   "neg",       "pos", "contains"};

// Wraps and registers `name` of `cls`, recorded under `f`.
void wrap_and_register(py::object cls, py::object name, py::object f, py::object mkret) {
    zc::wrap::wrap_op(cls, name, f, py::none(), py::none(), py::none(), py::none(), mkret);
    zc::wrap::register_func(cls, name);
}

// One pass over `_ops` for one class.  An AttributeError of the special method
// (missing, or failing registration) falls back to the plain method; anything
// else, and any failure of the fallback, ends the import.
void wrap_ops_of(py::module_ &m, const char *class_path_module, const char *class_name,
                 py::object mkret) {
    for (py::handle item : global("_ops")) {
        py::object f = py::reinterpret_borrow<py::object>(item);
        m.attr("f") = f;
        py::object tapename = py::str("__") + f + py::str("__");
        m.attr("tapename") = tapename;
        py::object cls = global("pd").attr("core").attr(class_path_module).attr(class_name);
        try {
            wrap_and_register(cls, tapename, f, mkret);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_AttributeError)) throw;
            wrap_and_register(cls, f, f, mkret);
        }
    }
}

}  // namespace

// Wraps the Series and DataFrame operators when ZUT_PANDAS_REDEFINE_OP is true
// at import; otherwise binds nothing.
void install_operators(py::module_ &m) {
    py::object flag = global("zut_config").attr("ZUT_PANDAS_REDEFINE_OP");
    int on = PyObject_IsTrue(flag.ptr());
    if (on < 0) throw py::error_already_set();
    if (!on) return;

    py::list ops;
    for (const char *op : kOps) ops.append(py::str(op));
    m.attr("_ops") = ops;

    native.def(m, "op_mkret", {"argdic", "res"}, &op_mkret);

    wrap_ops_of(m, "series", "Series", global("op_mkret"));
    wrap_ops_of(m, "frame", "DataFrame", py::none());
}

}  // namespace zp
