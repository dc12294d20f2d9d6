// zut_numpy: records numpy functions, ufuncs and the operators of the
// recording ndarray subclass `zut_ndarray`.
#include "native.hpp"
#include "wrap/py_hooks.hpp"
#include "wrap/register.hpp"
#include "wrap/unrecorded.hpp"
#include "wrap/util.hpp"
#include "zut_core.hpp"

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;  // the module's dict (kept for the process)
constexpr zc::Natives native{"zut_instr.zut_numpy"};

py::object global(const char *name) { return zc::global(g_dict, name); }

bool is_exact(py::handle obj, PyObject *type) { return reinterpret_cast<PyObject *>(Py_TYPE(obj.ptr())) == type; }

// Plain ndarrays and recording arrays are the array results that are handed
// back as plain copies; other subclasses (masked arrays, matrices) keep their type.
bool is_plain_or_recording_array(py::handle obj) {
    return is_exact(obj, global("np").attr("ndarray").ptr()) || is_exact(obj, global("ndarray").ptr());
}

py::object check_args(py::object argdic, py::handle) {
    static PyObject *k_x = zc::interned("x"), *k_x1 = zc::interned("x1");
    py::object x = zc::getitem(argdic, zc::contains(argdic, k_x) ? k_x : k_x1);
    PyTypeObject *t = Py_TYPE(x.ptr());
    if (t == &PyLong_Type || t == &PyFloat_Type || t == &PyComplex_Type || t == &PyUnicode_Type) return py::bool_(false);
    return py::bool_(!py::isinstance(x, global("np").attr("number")));
}

py::object mkret_ndarray(py::object argdic, py::object res) {
    // A result written into the caller's own `out` array is that very array.
    static PyObject *k_out = zc::interned("out");
    if (zc::contains(argdic, k_out)) {
        py::object out = zc::getitem(argdic, k_out);
        if (out.is(res)) return res;
        if (PyTuple_Check(out.ptr()))
            for (auto o : py::reinterpret_borrow<py::tuple>(out))
                if (o.is(res)) return res;
    }
    static PyObject *k_ndarray = zc::interned("ndarray");
    PyObject *recording = PyDict_GetItemWithError(g_dict, k_ndarray);
    if (!recording && PyErr_Occurred()) throw py::error_already_set();
    if (!recording) {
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
        if (n.empty() || n[0] == '_' || zc::has_attr(wrapper, name)) continue;
        wrapper.attr(name) = ufunc.attr(name);
    }
}

// tape.wrap_call(owner, name, ios=ios, mkret=mkret).
void wrap_call(py::handle owner, py::object name, py::list ios, py::object mkret) {
    auto spec = std::make_unique<zc::wrap::CallHookSpec>();
    spec->func_name = spec->tapename = name;
    spec->ics = py::list();
    spec->ios = ios;
    spec->mkret = mkret;
    spec->default_value = py::none();
    spec->use_name = py::bool_(true);
    spec->names = py::none();
    zc::wrap::wrap_call(owner, std::move(spec));
}

void wrap_function(py::object np, py::object name, py::list operand_names, py::list call_inputs) {
    py::object orig = np.attr(name);
    bool ufunc = global("np_ufuncs").contains(name);
    if (ufunc)
        zc::wrap::wrap_op(np, name, name, py::none(), operand_names, global("check_args"), py::none(),
                          global("mkret_ndarray"));
    else
        wrap_call(np, name, call_inputs, global("mkret_ndarray"));
    zc::wrap::register_func(np, name);
    if (ufunc) {
        py::object wrapper = np.attr(name);
        forward_ufunc_attributes(wrapper, orig);
        // isinstance(np.<ufunc>, np.ufunc) stays true, as code that special-cases ufuncs expects.
        wrapper.attr("__class__") = py::type::of(orig);
    }
}

// _np_array(orig_func, *args, **kwargs); `orig_func` may come by keyword, and
// the object to convert by the keyword `obj` (the name `array` gives it).
py::object np_array_view(py::tuple args, py::dict kwargs) {
    py::dict kw = zc::steal(PyDict_Copy(kwargs.ptr()));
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

// numpy's own method `f` run on a plain copy; an array result comes back as a
// recording array.
py::object call_orig(py::handle f, const zc::CallArgs &args) {
    if (args.nargs() < 1) throw py::type_error("call_orig() missing 1 required positional argument: 'self'");
    py::object copy = global("np_array")(py::handle(args.arg(0)));
    py::object res = args.tail().call_with_first(f, copy);
    if (is_exact(res, global("np").attr("ndarray").ptr())) return global("array")(res);
    return res;
}

// The method answers to numpy's name of it (and so do the recording wrappers
// made of it): a bound method pickles as getattr(array, name), and a
// recording array pickles as a plain one, so the method loads as the plain
// array's own, with the package or without it.
void redefine_method(py::object fname) {
    py::object f = global("np").attr("ndarray").attr(fname);
    py::object method = native.closure("_redefine_.<locals>.call_orig", {"self", "*args", "**kwargs"}, f, &call_orig);
    method.attr("__name__") = fname;
    zc::wrap::same_doc(method, f);
    zc::wrap::install(global("ndarray"), fname, method);
}

// The plain array of the same contents as a recording array (a view).
py::object plain_view(py::handle arr) {
    static PyObject *view = nullptr;  // ndarray.view, kept for the process
    if (!view) {
        view = PyObject_GetAttrString(global("np").attr("ndarray").ptr(), "view");
        if (!view) throw py::error_already_set();
    }
    return zc::steal(PyObject_CallFunctionObjArgs(view, arr.ptr(), global("np").attr("ndarray").ptr(), nullptr));
}

// A recording array pickles as the plain array of its contents, taken out
// of a one-item tuple when the bytes load, (_operator.getitem, ((<plain>,), 0)):
// they load as a plain array, with the package or without it, whatever the
// program or a mock put under numpy.asanyarray or operator.getitem.  A
// pickler that treats plain arrays in a way of its own meets one as a
// sub-object (joblib writes it in its own array format, which loads as a
// memory map, and hands it to its workers as one).
py::object reduce_plain(py::handle method, const zc::CallArgs &args) {
    std::string name = py::str(method);
    if (args.nargs() < 1) throw py::type_error(name + "() missing 1 required positional argument: 'self'");
    return zc::reduce_as_item(plain_view(args.arg(0)));
}

// The text numpy gives a plain array of the same contents: a recording
// array prints as "array([...])", not under its own class name, so a program
// that prints, logs or shows its arrays writes what it writes without the
// package.  `method` is ndarray's own __repr__ or __str__.
py::object plain_text(py::handle method, py::handle self) {
    py::object plain = plain_view(self);
    return zc::steal(PyObject_CallOneArg(method.ptr(), plain.ptr()));
}

// numpy's array_repr (`orig`) of the plain array where its array is a
// recording array, so that np.array_repr reads "array([...])" for both.
py::object array_repr_of_plain(py::handle orig, const zc::CallArgs &ca) {
    py::object zut_type = global("ndarray");
    PyObject *zut = zut_type.ptr();
    if (ca.nargs() >= 1 && is_exact(ca.arg(0), zut)) return ca.tail().call_with_first(orig, plain_view(ca.arg(0)));
    static PyObject *k_arr = zc::interned("arr");
    for (Py_ssize_t i = 0; i < ca.nkw(); ++i) {
        if (!is_exact(ca.kwvalue(i), zut) || PyUnicode_Compare(ca.kwname(i), k_arr) != 0) continue;
        py::dict kwargs = ca.kwargs();
        kwargs[k_arr] = plain_view(ca.kwvalue(i));
        return zc::steal(PyObject_Call(orig.ptr(), ca.pos().ptr(), kwargs.ptr()));
    }
    return ca.call(orig);
}

// Printing an array is no operation of the program.  numpy builds the text
// of an array with its module functions (np.max, np.min, ...), which are
// recorded: its text functions run with the display guard up, as those of the
// recording array do.  They are the functions the program calls
// (array2string, array_repr, array_str), the default texts of arrays, which
// set_string_function(None) reads from numpy's arrayprint module when it
// puts them back, and the text of a structured scalar.  Each one is replaced
// wherever a numpy module holds it (numpy, numpy.core, numpy.core.numeric,
// whose array2string a record array's repr calls, ...), and the texts of
// record arrays and records, which reach them, run unrecorded too.
void guard_array_text() {
    py::object arrayprint = zc::import("numpy.core.arrayprint");
    std::vector<std::pair<py::object, py::object>> guarded;  // numpy's function, its unrecorded stand-in
    for (const char *n : {"array2string", "array_repr", "array_str", "_default_array_repr", "_default_array_str",
                          "_void_scalar_repr"}) {
        py::object orig = zc::getattr_or_none(arrayprint, n);
        if (orig.is_none() || zc::wrap::unrecorded_target(orig.ptr())) continue;
        py::str name(n);
        py::object shown;
        if (name.equal(py::str("array_repr"))) {
            py::object plain = native.closure("array_repr", {"arr", "max_line_width=None", "precision=None",
                                                             "suppress_small=None"},
                                              orig, &array_repr_of_plain);
            shown = zc::wrap::unrecorded(plain);
            zc::wrap::stand_in_for(shown, orig);
        } else {
            shown = zc::wrap::unrecorded(orig);
        }
        if (!zc::has_attr(orig, "__qualname__")) {  // the default texts are partial objects
            shown.attr("__qualname__") = name;
            shown.attr("__name__") = name;
            shown.attr("__module__") = arrayprint.attr("__name__");
        }
        guarded.emplace_back(orig, shown);
    }
    py::dict modules = zc::steal(PyDict_Copy(zc::import("sys").attr("modules").ptr()));
    for (auto item : modules) {
        std::string key = py::str(item.first);
        if (key != "numpy" && key.rfind("numpy.", 0) != 0) continue;
        py::object ns = zc::getattr_or_none(item.second, "__dict__");
        if (!PyDict_Check(ns.ptr())) continue;
        py::dict attrs = zc::steal(PyDict_Copy(ns.ptr()));
        for (auto attr : attrs)
            for (auto &[orig, shown] : guarded)
                if (attr.second.is(orig)) zc::wrap::install(item.second, attr.first, shown);
    }
    // numpy puts its default texts back as it would for set_string_function(None).
    py::object set_string_function = arrayprint.attr("set_string_function");
    set_string_function(py::none(), py::bool_(true));
    set_string_function(py::none(), py::bool_(false));

    py::object np = global("np");
    for (auto [cls, n] : {std::make_pair("recarray", "__repr__"), std::make_pair("record", "__repr__"),
                          std::make_pair("record", "__str__")}) {
        py::object owner = np.attr(cls);
        py::str name(n);
        py::object own = zc::get_or_none(zc::attr_of(owner, "__dict__"), name);
        if (own.is_none() || zc::wrap::unrecorded_target(own.ptr())) continue;
        zc::wrap::install_unrecorded(owner, name);
    }
}

// The recording array class pickles by reference, as "zut_numpy.zut_ndarray"
// (joblib's hasher writes an array's class so): a module of that name, which
// holds the class alone, is importable while the package is loaded.  A module
// of that name that is there already is left as it is.
void name_class_module(py::handle cls) {
    py::object modules = zc::import("sys").attr("modules");
    py::str name(zc::attr_of(cls, "__module__"));
    if (zc::contains(modules, name)) return;
    py::object module = zc::steal(PyModule_NewObject(name.ptr()));
    module.attr("__doc__") = py::str("The recording array class of zut_instr, by the name it pickles under.");
    module.attr("__spec__") = zc::import("importlib.machinery").attr("ModuleSpec")(name, py::none());
    module.attr(zc::attr_of(cls, "__qualname__")) = cls;
    zc::setitem(modules, name, module);
}

py::list names(std::initializer_list<const char *> items) {
    py::list out;
    for (const char *s : items) out.append(py::str(s));
    return out;
}

}  // namespace

ZUT_MODULE(zut_numpy, m) {
    g_dict = zc::kept_module_dict(m);
    py::object np = zc::import("numpy");
    m.attr("np") = np;
    m.attr("zut_config") = zc::import_sibling("zut_config");
    py::object tape = zc::import_sibling("tape");
    m.attr("tape") = tape;

    native.def(m, "check_args", {"argdic", "res"}, &check_args);
    native.def(m, "mkret_ndarray", {"argdic", "res"}, &mkret_ndarray);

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
    name_class_module(ndarray);
    ndarray.attr("__reduce__") = native.closure("zut_ndarray.__reduce__", {"self", "*args", "**kwargs"},
                                                py::str("__reduce__"), &reduce_plain);
    ndarray.attr("__reduce_ex__") = native.closure("zut_ndarray.__reduce_ex__", {"self", "*args", "**kwargs"},
                                                   py::str("__reduce_ex__"), &reduce_plain);
    // Printing an array is no operation of the program: numpy's printing
    // reaches the recorded reductions and ufuncs (max, min, abs, ...), which
    // must not show up in the trace.  format() and f-strings go through __str__.
    for (const char *name : {"__repr__", "__str__"}) {
        py::str method(name);
        std::string qualname = std::string("zut_ndarray.") + name;
        py::object text = native.closure(qualname.c_str(), {"self", "/"}, np.attr("ndarray").attr(method), &plain_text);
        text.attr("__module__") = ndarray.attr("__module__");
        py::setattr(ndarray, method, text);
        zc::wrap::install_unrecorded(ndarray, method);
    }
    guard_array_text();

    native.def(m, "_np_array", {"*args", "**kwargs"}, &np_array_view);
    m.attr("np_array") = np.attr("array");
    np.attr("__zut__orig__array") = np.attr("array");
    tape.attr("redefine")(np, "array", m.attr("_np_array"), py::arg("ignore_depth") = true);
    zc::wrap::register_func(np, py::str("array"));
    m.attr("array") = np.attr("array");
    np.attr("array") = np.attr("__zut__orig__array");

    m.def("_redefine_", &redefine_method, py::arg("fname"));
    py::list keepdims = names({"all", "any", "argmax", "argmin", "max", "min", "prod", "ptp", "sum", "mean", "std", "var"});
    m.attr("keepdims_methods") = keepdims;
    for (auto name : keepdims) m.attr("_redefine_")(name);

    if (zc::truth(m.attr("zut_config").attr("ZUT_NUMPY_REDEFINE_OP"))) {
        py::list unops = names({"invert", "neg", "pos", "contains"});
        m.attr("ndarray_unops") = unops;
        for (auto name : unops) {
            py::str method = py::str("__") + py::str(name) + py::str("__");
            zc::wrap::wrap_op(ndarray, method, name, py::none(), py::none(), py::none(), py::none(),
                              m.attr("mkret_ndarray"));
            zc::wrap::register_func(ndarray, method);
        }
        py::list binops = names({"add", "radd", "sub", "rsub", "mul", "rmul", "pow", "rpow", "truediv", "rtruediv",
                                 "floordiv", "rfloordiv", "mod", "rmod", "eq", "ne", "le", "lt", "ge", "gt", "and",
                                 "or", "xor"});
        m.attr("ndarray_binops") = binops;
        for (auto name : binops) {
            py::str method = py::str("__") + py::str(name) + py::str("__");
            zc::wrap::wrap_op(ndarray, method, name, py::none(), names({"self", "other"}), py::none(), py::none(),
                              m.attr("mkret_ndarray"));
            zc::wrap::register_func(ndarray, method);
        }
    }
}
