// wrap: replaces a function, method, property or attribute descriptor of a
// library module or class by a recording wrapper that runs the caller's hooks.
#include <memory>

#include "wrap_common.hpp"

namespace tape {

namespace {

using zc::CallArgs;

// One installation of `wrap`; fixed after installation.  Absent hooks are null.
struct WrapInst {
    // This is either the attribute found on mod or the object passed as f. Its exact type decides
    // in build_replacement whether a property or a function is installed.
    py::object orig_func;
    py::object orig_name;
    py::object new_name;
    // A null hook is skipped. ensure and onexception can also hold a false value, because only
    // None becomes null for them, so they are tested for truth again at call time.
    py::object action, mkargdic, mkargs, mkret, ensure, onexception;
    py::object argnames;  // the plain names (a list), or a false value
    py::object args_var, kwargs_var;
    // Amount added to the shared depth counter while the call runs. With 0 the counter stays put,
    // so wrapped functions called from inside this one run their hooks too.
    long depth = 1;
    bool is_init = false;
};
using Inst = std::shared_ptr<WrapInst>;

// A plain interpreter function carrying __orig__func__ stands for that value.
PyObject *conv_func(PyObject *x) {
    // Returns a borrowed pointer, either x itself or the value it stands for. Callers detect a
    // replacement by comparing the result with x, so an object with nothing to unwrap must come
    // back as the same pointer.
    if (!PyFunction_Check(x)) return x;
    static PyObject *k = intern("__orig__func__");
    PyObject *v = PyObject_GetAttr(x, k);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return x;
    }
    Py_DECREF(v);  // still referenced by the function's __dict__
    return v;
}

// `a, b = pair`, with the interpreter's unpacking errors.
std::pair<py::object, py::object> unpack2(py::handle pair) {
    // Any iterable of exactly two items is accepted, so a hook may return a list or a generator as
    // well as a tuple.
    py::iterator it = py::iter(pair);
    py::object items[2];
    for (int i = 0; i < 2; ++i) {
        PyObject *v = PyIter_Next(it.ptr());
        if (!v) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw py::error_already_set();
        }
        items[i] = py::reinterpret_steal<py::object>(v);
    }
    // A third item has to be requested to tell a pair from a longer sequence. A null result means
    // either exhaustion or an error raised by the iterator, hence the PyErr_Occurred check further
    // down.
    PyObject *extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return {items[0], items[1]};
}

// Builds a new dict with the same keys as argdic and the recorded form of each value. A non-null
// skip leaves out the entry with that string key. Keys can also be integers (positions), so the
// key type is checked before the string comparison.
py::dict repr_all(py::handle argdic, PyObject *skip) {
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::object>(argdic).attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        if (skip && PyUnicode_Check(kv[0].ptr()) && PyUnicode_Compare(kv[0].ptr(), skip) == 0) continue;
        out[kv[0]] = repr_for_record(kv[1]);
    }
    return out;
}

// The recording call of one wrapper (guard already raised).
py::object call_orig_func(const WrapInst &w, py::handle target, const CallArgs &ca) {
    if (wr::debug_enabled()) wr::debug(wr::strcat({py::str("call_orig_func: "), target}));

    // Unwrap plain functions that carry their unpatched value, one level deep.
    // The argument list and dict are only built when something needs them.
    Py_ssize_t n = ca.nargs(), nkw = ca.nkw();
    bool converted = false;
    // Keyword values follow the positional ones in the same array, so one loop covers both: with n
    // = 2 and nkw = 1 it tests args[0] to args[2]. It stops at the first argument that conv_func
    // would replace.
    for (Py_ssize_t i = 0; i < n + nkw && !converted; ++i) converted = conv_func(ca.args[i]) != ca.args[i];
    py::object call_args, call_kwargs;
    // Fills call_args and call_kwargs once, with unwrapped values. Later calls return at once, so
    // a pair supplied by mkargs is not overwritten when the error or argnames steps ask for the
    // arguments again.
    auto materialize = [&]() {
        if (call_args) return;
        py::list args(n);
        for (Py_ssize_t i = 0; i < n; ++i) args[i] = py::reinterpret_borrow<py::object>(conv_func(ca.arg(i)));
        py::dict kwargs;
        for (Py_ssize_t i = 0; i < nkw; ++i)
            kwargs[ca.kwname(i)] = py::reinterpret_borrow<py::object>(conv_func(ca.kwvalue(i)));
        call_args = args;
        call_kwargs = kwargs;
    };
    // This has to come before binding, because the converted branch binds from call_args, and
    // mkargs receives both containers.
    if (converted || w.mkargs) materialize();

    py::object argdic;
    bool refused = false;  // no signature takes the arguments: the callable's own error is not absorbed
    try {
        argdic = converted ? bind_args(target, py::tuple(call_args), call_kwargs)
                           : bind_args(target, ca.args, n, ca.kwnames);
    } catch (py::error_already_set &e) {
        // Arguments the signature refuses can still be accepted by the callable
        // itself (pandas takes deprecated positional arguments with a warning):
        // the call is bound against the undecorated function, or by position,
        // and recorded as any other.  A call that no signature takes keeps the
        // callable's own error, if any, unchanged.
        if (!e.matches(PyExc_TypeError)) throw;
        // refused is handed over here and read again in the catch block below, where a true value
        // makes the error propagate instead of reaching onexception.
        argdic = converted ? bind_refused(target, py::tuple(call_args), call_kwargs, refused)
                           : bind_refused(target, ca.args, n, ca.kwnames, refused);
    }
    // The return value is ignored, so update_argdic has its effect by changing argdic in place. It
    // runs before mkargdic, which therefore sees the updated entries.
    if (PyObject_IsTrue(w.args_var.ptr()) || PyObject_IsTrue(w.kwargs_var.ptr()))
        wr::global("update_argdic")(argdic, w.args_var, w.kwargs_var);
    if (w.mkargdic) argdic = w.mkargdic(argdic);

    // Stays an empty dict unless the pre-repr setting is on, so the hooks receive a dict in both
    // cases.
    py::object argdic_repr = py::dict();
    py::object res;
    try {
        // While plain is true the caller's original argument array is forwarded as it came, with
        // no list or dict built for the call. A converted argument or an mkargs hook switches to
        // the materialized containers.
        bool plain = !converted;
        if (w.mkargs) {
            auto pair = unpack2(w.mkargs(argdic, call_args, call_kwargs));
            call_args = pair.first;
            call_kwargs = pair.second;
            plain = false;
        }
        auto call = [&]() {
            return plain ? py::reinterpret_steal<py::object>(ca.forward(target.ptr()))
                         : wr::call_star(target, call_args, call_kwargs);
        };
        static PyObject *k_pre_repr = intern("ZUT_PRE_REPR_ENCODING");
        if (wr::setting_true(k_pre_repr)) {
            static PyObject *k_self = intern("self");
            // Values are described before the call because the callable may modify its arguments
            // in place. For __init__ the self entry is left out here, since the object is not
            // initialized yet, and is added once the call has returned.
            argdic_repr = repr_all(argdic, w.is_init ? k_self : nullptr);
            res = call();
            // ca.forward signals failure with a null result and a pending interpreter error.
            // Turning that into a C++ exception is what takes it to the catch block below.
            if (!res) throw py::error_already_set();
            if (w.is_init) argdic_repr[py::handle(k_self)] = repr_for_record(argdic[py::handle(k_self)]);
        } else {
            res = call();
            if (!res) throw py::error_already_set();
        }
        // mkret runs inside the try, as mkargs does, so an error raised by either hook can be
        // absorbed by onexception just like an error of the callable.
        if (w.mkret) res = w.mkret(argdic, res);
    } catch (py::error_already_set &e) {
        static PyObject *k_recover = intern("ZUT_RECOVER_EXCEPTION");
        // Absorbing needs all of these: the arguments were not refused, wr::is_exception accepts
        // the error, a true onexception exists, and the recover setting is on at this moment.
        // Otherwise the error is rethrown unchanged.
        if (refused || !wr::is_exception(e) || !w.onexception || !PyObject_IsTrue(w.onexception.ptr()) ||
            !wr::setting_true(k_recover))
            throw;
        materialize();
        py::object exc = wr::caught(e);
        Handling handling(exc);
        tape::dump_exception(exc, "call_orig_func");  // the wrapper that absorbed it
        py::tuple head = py::make_tuple(argdic, argdic_repr, exc, target);
        // The hook is called as onexception(argdic, argdic_repr, exc, target, *args, **kwargs).
        // Its result takes the place of the callable's, and execution goes on below, so action and
        // ensure run for an absorbed failure too.
        res = wr::call_star(w.onexception, head + py::tuple(call_args), call_kwargs);
    }

    if (PyObject_IsTrue(w.argnames.ptr())) {
        materialize();
        Py_ssize_t i = 0;
        // Gives names to positional entries. With argnames [x, y], call_args [a] and argdic {0:
        // a}, position 0 is moved to x, while y is skipped because position 1 is neither in argdic
        // nor in call_args. If a position is not a key but the argument was passed, its value is
        // added under the name and existing entries stay.
        for (auto name : w.argnames) {
            py::int_ pos(i);
            if (argdic.contains(pos)) {
                argdic[name] = argdic[pos];
                argdic.attr("__delitem__")(pos);
            } else if ((size_t)i < py::len(call_args)) {
                argdic[name] = call_args[pos];
            }  // no argument at that position: the name is skipped
            ++i;
        }
    }
    // What action returns becomes the result of the call, so an action must hand res back even if
    // it only records. The counter goes up after it, so an action that throws leaves the counter
    // as it was.
    if (w.action) res = w.action(argdic, argdic_repr, res);
    incr_counter();
    if (w.ensure && PyObject_IsTrue(w.ensure.ptr())) res = w.ensure(argdic, argdic_repr, res);
    return res;
}

// The guard of every wrapper of one installation.
py::object new_func_wrapper(const WrapInst &w, py::handle target, const CallArgs &ca) {
    if (wr::debug_enabled()) wr::debug(wr::strcat({py::str("new_func_wrapper: "), target}));
    // A positive depth means an enclosing wrapped call is already being recorded. The call is then
    // forwarded with its arguments untouched and none of the hooks run.
    if (depth() > 0) return py::reinterpret_steal<py::object>(ca.forward(target.ptr()));
    // The raise lasts until this function returns, so it covers the hooks as well as the target.
    // With depth 1 the counter goes from 0 to 1, wrapped functions called meanwhile only forward,
    // and the destructor brings it back to 0.
    wr::DepthRaise raised(w.depth);
    return call_orig_func(w, target, ca);
}

// inspect.Signature of positional-or-keyword parameters with these names.
py::object signature_of(std::initializer_list<const char *> names) {
    py::object inspect = zc::import("inspect");
    py::object param = inspect.attr("Parameter");
    py::list params;
    for (const char *n : names) params.append(param(n, param.attr("POSITIONAL_OR_KEYWORD")));
    return inspect.attr("Signature")(params);
}

// Chooses the replacement by exact type, so an instance of a property subclass takes the final,
// plain function branch. Each lambda holds a copy of the shared pointer, which keeps the
// installation alive as long as its wrapper exists.
py::object build_replacement(const Inst &w) {
    PyObject *of = w->orig_func.ptr();
    if (Py_TYPE(of) == &PyProperty_Type) {
        py::object getter = zc::make_function(
            [w](const CallArgs &ca) { return new_func_wrapper(*w, w->orig_func.attr("fget"), ca); },
            "wrap.<locals>.new_func_getter", wr::kModule);
        py::object setter = zc::make_function(
            [w](const CallArgs &ca) -> py::object {
                py::object fset = w->orig_func.attr("fset");
                // The setter is installed even for a read-only property, so assignment has to be
                // rejected here. This happens before the guard, and therefore no hook sees the
                // attempt.
                if (fset.is_none()) throw py::attribute_error("can't set attribute");
                return new_func_wrapper(*w, fset, ca);
            },
            "wrap.<locals>.new_func_setter", wr::kModule);
        return wr::property(getter, setter);
    }
    if (Py_TYPE(of) == &PyGetSetDescr_Type) {
        // The unpatched descriptor stays on the class under the marker name, so
        // reading or writing that name on the instance goes through it.
        py::object new_name = w->new_name;
        // The marker name is looked up when the reader is called, not now. That is why this
        // function can be built before wrap_impl stores the descriptor on the class.
        py::object reader = zc::make_function(
            [new_name](const CallArgs &ca) -> py::object {
                wr::need_args(ca, 1, "<lambda>");
                return py::reinterpret_borrow<py::object>(ca.arg(0)).attr(new_name);
            },
            "wrap.<locals>.new_func_getter.<locals>.<lambda>", wr::kModule);
        // inspect.signature returns an explicit __signature__ when there is one, so the reader
        // reports the parameter self, and the writer below reports self and val.
        reader.attr("__signature__") = signature_of({"self"});
        py::object writer = zc::make_function(
            [new_name](const CallArgs &ca) -> py::object {
                wr::need_args(ca, 2, "<lambda>");
                if (PyObject_SetAttr(ca.arg(0), new_name.ptr(), ca.arg(1)) < 0) throw py::error_already_set();
                return py::none();
            },
            "wrap.<locals>.new_func_setter.<locals>.<lambda>", wr::kModule);
        writer.attr("__signature__") = signature_of({"self", "val"});
        py::object getter = zc::make_function(
            [w, reader](const CallArgs &ca) { return new_func_wrapper(*w, reader, ca); },
            "wrap.<locals>.new_func_getter", wr::kModule);
        py::object setter = zc::make_function(
            [w, writer](const CallArgs &ca) { return new_func_wrapper(*w, writer, ca); },
            "wrap.<locals>.new_func_setter", wr::kModule);
        return wr::property(getter, setter);
    }
    py::object fn = zc::make_function(
        [w](const CallArgs &ca) { return new_func_wrapper(*w, w->orig_func, ca); }, "wrap.<locals>.<lambda>",
        wr::kModule);
    // The same attribute name that conv_func looks up when a function is passed as an argument to
    // a wrapped call.
    fn.attr("__orig__func__") = w->orig_func;
    wr::look_like(fn, w->orig_func);
    return fn;
}

// None always selects the default. With falsy_is_default set, other false values such as False or
// an empty string do so too, and wrap_impl asks for that only for mkargdic.
py::object hook_or_null(py::object h, bool falsy_is_default) {
    if (h.is_none()) return py::object();
    if (falsy_is_default && !PyObject_IsTrue(h.ptr())) return py::object();
    return h;
}

}  // namespace

py::object wrap_impl(py::handle mod, py::handle f, py::object action, py::object mkargdic, py::object mkargs,
                     py::object mkret, py::object ensure, py::object onexception, py::object argnames, long depth) {
    auto w = std::make_shared<WrapInst>();
    // A string f is looked up on mod. Any other object is taken as the callable itself and must
    // have a __name__, which then decides where the replacement is stored.
    if (Py_TYPE(f.ptr()) == &PyUnicode_Type) {
        w->orig_name = py::reinterpret_borrow<py::object>(f);
        w->orig_func = py::getattr(mod, f);
    } else {
        w->orig_func = py::reinterpret_borrow<py::object>(f);
        w->orig_name = f.attr("__name__");
    }
    // For f = 'relu' the original stays reachable on mod as __zut__orig__relu.
    w->new_name = py::str("__zut__orig__") + py::str(w->orig_name);
    w->action = hook_or_null(action, false);
    w->depth = depth;
    w->mkargdic = hook_or_null(mkargdic, true);
    w->mkargs = hook_or_null(mkargs, false);
    w->mkret = hook_or_null(mkret, false);
    w->ensure = ensure.is_none() ? py::object() : ensure;
    w->onexception = onexception.is_none() ? py::object() : onexception;
    w->is_init = PyUnicode_Check(w->orig_name.ptr()) && w->orig_name.cast<std::string>() == "__init__";

    if (wr::debug_enabled())
        wr::debug(wr::strcat({py::str("wrap: "), mod, py::str(":"), py::type::of(mod), py::str(", "), w->orig_name,
                              py::str(", "), w->orig_func}));

    // Splits argnames into the plain names and the two variables for extra positional and keyword
    // arguments. The wrapper tests each part for truth before using it, so a part may be a false
    // value.
    py::tuple split = wr::global("split_args_kwargs")(argnames);
    w->argnames = split[0];
    w->args_var = split[1];
    w->kwargs_var = split[2];

    // Built before mod is touched, so an error up to this point leaves the module or class as it
    // was.
    py::object replacement = build_replacement(w);

    if (wr::debug_enabled())
        wr::debug(wr::strcat({py::str("wrap: "), mod, py::str(", "), w->orig_name, py::str(", "), w->orig_func,
                              py::str(", "), replacement}));

    py::setattr(mod, w->orig_name, replacement);
    // For a getset descriptor this attribute is what the replacement's reader and writer go
    // through, so the new property only works once it is in place.
    py::setattr(mod, w->new_name, w->orig_func);
    return py::none();
}

void init_wrap(py::module_ &m) {
    m.attr("orig_func_attr_name") = "__orig__func__";
    m.def(
        "wrap",
        [](py::object mod, py::object f, py::object action, py::object mkargdic, py::object mkargs, py::object mkret,
           py::object ensure, py::object onexception, py::object argnames, py::object /*prop*/, py::object depth) {
            long d = depth.is_none() ? 1 : depth.cast<long>();
            return wrap_impl(mod, f, action, mkargdic, mkargs, mkret, ensure, onexception, argnames, d);
        },
        py::arg("mod"), py::arg("f"), py::arg("action") = py::none(), py::arg("mkargdic") = py::none(),
        py::arg("mkargs") = py::none(), py::arg("mkret") = py::none(), py::arg("ensure") = py::none(),
        py::arg("onexception") = py::none(), py::arg("argnames") = py::none(), py::arg("prop") = false,
        py::arg("depth") = 1);
}

}  // namespace tape
