// zut_numpy: records numpy functions, ufuncs and the operators of the
// recording ndarray subclass `zut_ndarray`.
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;

py::object global(const char *name) { return zc::global(g_dict, name); }

bool is_exact(py::handle obj, PyObject *type) { return reinterpret_cast<PyObject *>(Py_TYPE(obj.ptr())) == type; }

// Plain ndarrays and recording arrays are the array results that are handed
// back as plain copies; other subclasses (masked arrays, matrices) keep their type.
bool is_plain_or_recording_array(py::handle obj) {
    return is_exact(obj, global("np").attr("ndarray").ptr()) || is_exact(obj, global("ndarray").ptr());
}

bool check_args(py::dict argdic, py::object) {
    py::object x = argdic.contains("x") ? argdic["x"] : argdic["x1"];
    PyTypeObject *t = Py_TYPE(x.ptr());
    if (t == &PyLong_Type || t == &PyFloat_Type || t == &PyComplex_Type || t == &PyUnicode_Type) return false;
    return !py::isinstance(x, global("np").attr("number"));
}

py::object mkret_ndarray(py::dict argdic, py::object res) {
    // A result written into the caller's own `out` array is that very array.
    if (argdic.contains("out")) {
        py::object out = argdic["out"];
        if (out.is(res)) return res;
        if (PyTuple_Check(out.ptr()))
            for (auto o : py::reinterpret_borrow<py::tuple>(out))
                if (o.is(res)) return res;
    }
    if (PyDict_GetItemString(g_dict, "ndarray") == nullptr) {
        // Before the recording class exists only plain arrays are copied.
        if (!is_exact(res, global("np").attr("ndarray").ptr())) return res;
    } else if (!is_plain_or_recording_array(res)) {
        return res;
    }
    return global("np_array")(res);
}

// Copies the public attributes of the unpatched ufunc (reduce, accumulate,
// outer, at, nin, types, ...) onto its wrapper, so code that uses them on the
// numpy name keeps working.
void forward_ufunc_attributes(py::object wrapper, py::object ufunc) {
    for (auto name : zc::dir(ufunc)) {
        std::string n = py::str(name);
        if (n.empty() || n[0] == '_' || py::hasattr(wrapper, name)) continue;
        wrapper.attr(name) = ufunc.attr(name);
    }
}

void wrap_function(py::object np, py::object name, py::list operand_names, py::list call_inputs) {
    py::object tape = global("tape");
    py::object orig = np.attr(name);
    bool ufunc = global("np_ufuncs").contains(name);
    if (ufunc) {
        tape.attr("wrap_op")(np, name, py::arg("tapename") = name, py::arg("argnames") = operand_names,
                             py::arg("check_args") = global("check_args"), py::arg("mkret") = global("mkret_ndarray"));
    } else {
        tape.attr("wrap_call")(np, name, py::arg("ios") = call_inputs, py::arg("mkret") = global("mkret_ndarray"));
    }
    tape.attr("register_func")(np, name);
    if (ufunc) {
        py::object wrapper = np.attr(name);
        forward_ufunc_attributes(wrapper, orig);
        // isinstance(np.<ufunc>, np.ufunc) stays true, as code that special-cases ufuncs expects.
        wrapper.attr("__class__") = py::type::of(orig);
    }
}

// _np_array(orig_func, *args, **kwargs); `orig_func` may come by keyword, and
// the object to convert by the keyword `obj` (the name `array` gives it).
py::object np_array_view(py::args args, py::kwargs kwargs) {
    py::dict kw;
    for (auto item : kwargs) kw[item.first] = item.second;
    py::object orig = zc::leading_argument(args, kw, "orig_func", "_np_array");
    py::list rest;
    for (size_t i = 1; i < args.size(); ++i) rest.append(args[i]);
    if (kw.contains("obj")) {
        if (rest.size() > 0) throw py::type_error("_np_array() got multiple values for argument 'obj'");
        rest.append(kw["obj"]);
        PyDict_DelItemString(kw.ptr(), "obj");
    }
    py::object res = orig(*rest, **kw);
    return res.attr("view")(global("ndarray"));
}

void redefine_method(py::object fname) {
    py::object f = global("np").attr("ndarray").attr(fname);
    // Runs numpy's own method on a plain copy; an array result comes back as a
    // recording array.
    py::object call_orig = zc::make_function(
        [f](const zc::CallArgs &args) -> py::object {
            if (args.nargs() < 1) throw py::type_error("call_orig() missing 1 required positional argument: 'self'");
            py::object copy = global("np_array")(py::handle(args.arg(0)));
            py::object res = args.tail().call_with_first(f, copy);
            if (is_exact(res, global("np").attr("ndarray").ptr())) return global("array")(res);
            return res;
        },
        "_redefine_.<locals>.call_orig", "zut_instr.zut_numpy");
    py::setattr(global("ndarray"), fname, call_orig);
}

py::list names(std::initializer_list<const char *> items) {
    py::list out;
    for (const char *s : items) out.append(py::str(s));
    return out;
}

}  // namespace

ZUT_MODULE(zut_numpy, m) {
    g_dict = m.attr("__dict__").ptr();
    py::object np = zc::import("numpy");
    m.attr("np") = np;
    m.attr("zut_config") = zc::import_sibling("zut_config");
    py::object tape = zc::import_sibling("tape");
    m.attr("tape") = tape;

    m.def("check_args", &check_args, py::arg("argdic"), py::arg("res"));
    m.def("mkret_ndarray", &mkret_ndarray, py::arg("argdic"), py::arg("res"));

    py::set ufuncs;
    py::object ufunc_type = np.attr("ufunc");
    for (auto name : zc::dir(np))
        if (py::isinstance(np.attr(name), ufunc_type)) ufuncs.add(name);
    m.attr("np_ufuncs") = ufuncs;

    py::list unary = names({"abs",    "arcsin", "arcsinh", "arctan", "arctanh", "cos",   "cosh",   "exp",
                            "exp2",   "fabs",   "floor",   "frexp",  "log",     "log10", "log2",   "negative",
                            "positive", "sin",  "sinh",    "sqrt",   "square",  "tan",   "tanh",   "argsort",
                            "amin",   "amax",   "nanmin",  "nanmax", "sum",     "mean",  "std",    "var"});
    m.attr("np_unary_funcs") = unary;
    for (auto name : unary) wrap_function(np, py::reinterpret_borrow<py::object>(name), names({"x"}), names({"a"}));

    py::list binary = names({"arctan2", "divide",  "divmod",  "fmax", "fmin", "fmod",     "floor_divide", "gcd", "lcm",
                             "maximum", "minimum", "min",     "max",  "mod",  "power",    "subtract",     "true_divide"});
    m.attr("np_binary_funcs") = binary;
    // min and max are not ufuncs; their operand parameter is `a`, recorded as the input.
    for (auto name : binary)
        wrap_function(np, py::reinterpret_borrow<py::object>(name), names({"x1", "x2"}), names({"a"}));

    // The recording ndarray subclass and its constructor.
    py::object ndarray = tape.attr("wrap_class")(np.attr("ndarray"), "zut_");
    m.attr("ndarray") = ndarray;
    // Recording arrays pickle as plain arrays (there is no importable module
    // "zut_numpy" to find the class by reference in another process).
    for (const char *name : {"__reduce__", "__reduce_ex__"}) {
        std::string method = name;
        ndarray.attr(name) = zc::make_function(
            [method](const zc::CallArgs &args) -> py::object {
                if (args.nargs() < 1) throw py::type_error(method + "() missing 1 required positional argument: 'self'");
                py::object plain = global("np_array")(py::handle(args.arg(0)));
                return args.tail().call(plain.attr(method.c_str()));
            },
            ("zut_ndarray." + method).c_str(), "zut_numpy");
    }

    m.def("_np_array", &np_array_view);
    m.attr("np_array") = np.attr("array");
    np.attr("__zut__orig__array") = np.attr("array");
    tape.attr("redefine")(np, "array", m.attr("_np_array"), py::arg("ignore_depth") = true);
    tape.attr("register_func")(np, "array");
    m.attr("array") = np.attr("array");
    np.attr("array") = np.attr("__zut__orig__array");

    m.def("_redefine_", &redefine_method, py::arg("fname"));
    py::list keepdims = names({"all", "any", "argmax", "argmin", "max", "min", "prod", "ptp", "sum", "mean", "std", "var"});
    m.attr("keepdims_methods") = keepdims;
    for (auto name : keepdims) m.attr("_redefine_")(name);

    if (PyObject_IsTrue(m.attr("zut_config").attr("ZUT_NUMPY_REDEFINE_OP").ptr())) {
        py::list unops = names({"invert", "neg", "pos", "contains"});
        m.attr("ndarray_unops") = unops;
        for (auto name : unops) {
            py::str method = py::str("__") + py::str(name) + py::str("__");
            tape.attr("wrap_op")(ndarray, method, py::arg("tapename") = name,
                                 py::arg("mkret") = m.attr("mkret_ndarray"));
            tape.attr("register_func")(ndarray, method);
        }
        py::list binops = names({"add", "radd", "sub", "rsub", "mul", "rmul", "pow", "rpow", "truediv", "rtruediv",
                                 "floordiv", "rfloordiv", "mod", "rmod", "eq", "ne", "le", "lt", "ge", "gt", "and",
                                 "or", "xor"});
        m.attr("ndarray_binops") = binops;
        for (auto name : binops) {
            py::str method = py::str("__") + py::str(name) + py::str("__");
            tape.attr("wrap_op")(ndarray, method, py::arg("tapename") = name, py::arg("argnames") = names({"self", "other"}),
                                 py::arg("mkret") = m.attr("mkret_ndarray"));
            tape.attr("register_func")(ndarray, method);
        }
    }
}
