// wrap_op, wrap_call and monitor_call: recording wrappers whose action writes
// one call record per outer call.
#include "wrap_common.hpp"

namespace tape {

namespace {

using zc::CallArgs;

// Given hook, or a false value: the default.
py::object or_default(py::object given, py::object dflt) { return PyObject_IsTrue(given.ptr()) ? given : dflt; }

// Makes a function of exactly two positional arguments that returns the second unchanged. It is
// the default wherever a hook is called as hook(argdic, value) and should leave the value alone.
py::object returns_second(const char *qualname) {
    return zc::make_function(
        [](const CallArgs &ca) {
            wr::need_args(ca, 2, "<lambda>");
            return wr::arg(ca, 1);
        },
        qualname, wr::kModule);
}

}  // namespace

void init_wrap_call(py::module_ &m) {
    m.def(
        "wrap_op",
        [](py::object mod, py::object f, py::object tapename, py::object onexception, py::object argnames,
           py::object check_args, py::object mkargdic, py::object mkret) {
            // The name is read from f itself, so when f is given as a string, which has no
            // __name__, the caller must pass tapename.
            if (!PyObject_IsTrue(tapename.ptr())) tapename = f.attr("__name__");
            // Without a check_args hook each call is recorded.
            check_args = or_default(check_args, zc::make_function(
                                                    [](const CallArgs &ca) {
                                                        wr::need_args(ca, 2, "<lambda>");
                                                        return py::object(py::bool_(true));
                                                    },
                                                    "wrap_op.<locals>.<lambda>", wr::kModule));
            mkargdic = or_default(mkargdic, zc::make_function(
                                                [](const CallArgs &ca) {
                                                    wr::need_args(ca, 1, "<lambda>");
                                                    return wr::arg(ca, 0);
                                                },
                                                "wrap_op.<locals>.<lambda>", wr::kModule));
            mkret = or_default(mkret, returns_second("wrap_op.<locals>.<lambda>"));
            // This closure is the action hook that call_orig_func runs after the operator, so its
            // return value is what the caller of the wrapped function receives.
            py::object action = zc::make_function(
                [tapename, check_args, mkargdic, mkret](const CallArgs &ca) -> py::object {
                    wr::need_args(ca, 3, "action");
                    py::object argdic = wr::arg(ca, 0), argdic_repr = wr::arg(ca, 1), res = wr::arg(ca, 2);
                    // A false answer means that no record is written and the result is returned
                    // untouched. The call counter still goes up, because call_orig_func increments
                    // it after action returns.
                    if (!PyObject_IsTrue(check_args(argdic, res).ptr())) return res;
                    // The order matters: mkret receives the argdic that mkargdic has just
                    // rewritten. argdic_repr is not rewritten, so it keeps the keys it was built
                    // with.
                    argdic = mkargdic(argdic);
                    res = mkret(argdic, res);
                    // The result is recorded as a list with one output, even when it is itself a
                    // tuple or list.
                    py::list oos;
                    oos.append(res);
                    write_call(tapename, py::dict(), py::list(), argdic, oos, argdic_repr, false);
                    return res;
                },
                "wrap_op.<locals>.action", wr::kModule);
            // mkargdic and mkret are not passed on, since the action above already applies them
            // and passing them would run them twice. One consequence is that onexception gets the
            // argdic before mkargdic has changed it.
            wrap_impl(mod, f, action, py::none(), py::none(), py::none(), py::none(), onexception, argnames, 1);
        },
        py::arg("mod"), py::arg("f"), py::arg("tapename") = py::none(), py::arg("onexception") = py::none(),
        py::arg("argnames") = py::none(), py::arg("check_args") = py::none(), py::arg("mkargdic") = py::none(),
        py::arg("mkret") = py::none());

    m.def(
        "wrap_call",
        [](py::object mod, py::object func_name, py::object ics, py::object ios, py::object mkics, py::object mkios,
           py::object mkocs, py::object mkoos, py::object mkargdic, py::object mkerr, py::object mkargs,
           py::object mkret, py::object argnames, py::object default_value, py::object use_name, py::object /*prop*/,
           py::object tapename, py::object depth) {
            // Fetching the attribute first makes a wrong func_name fail here, before any hook is
            // built.
            py::object attr = py::getattr(mod, func_name);
            if (wr::debug_enabled())
                wr::debug(wr::strcat({py::str("wrap_call: "), mod, py::str(", "), func_name, py::str(", "), attr}));
            // The action keeps this list and passes the same object to mkics on each call, so a
            // hook that changes it in place affects later calls. The same holds for ios and mkios.
            if (!PyObject_IsTrue(ics.ptr())) ics = py::list();
            if (!PyObject_IsTrue(ios.ptr())) ios = py::list();
            // By default the names given at installation are used as they are, whatever the
            // arguments of the call.
            mkics = or_default(mkics, returns_second("wrap_call.<locals>.<lambda>"));
            mkios = or_default(mkios, returns_second("wrap_call.<locals>.<lambda>"));
            // Takes only the result, unlike the other three record hooks, and by default gives an
            // empty list.
            mkocs = or_default(mkocs, zc::make_function(
                                          [](const CallArgs &ca) {
                                              wr::need_args(ca, 1, "<lambda>");
                                              return py::object(py::list());
                                          },
                                          "wrap_call.<locals>.<lambda>", wr::kModule));
            // By default the whole result is one output: a result t is recorded as [t].
            mkoos = or_default(mkoos, zc::make_function(
                                          [](const CallArgs &ca) {
                                              wr::need_args(ca, 2, "<lambda>");
                                              py::list l;
                                              l.append(wr::arg(ca, 1));
                                              return py::object(l);
                                          },
                                          "wrap_call.<locals>.<lambda>", wr::kModule));
            // Supplies the replacement result after an absorbed error. Without mkret it is
            // default_value itself. With mkret the default is processed like a normal result: for
            // default_value 0 and an mkret that returns res + 1, the caller gets 1.
            mkerr = or_default(mkerr, zc::make_function(
                                          [mkret, default_value](const CallArgs &ca) -> py::object {
                                              // argdic, exc and func are required. The original
                                              // call's own arguments follow them, so a larger
                                              // count is accepted.
                                              if (ca.nargs() < 3) {
                                                  PyErr_SetString(PyExc_TypeError,
                                                                  "mkerr() missing required positional arguments");
                                                  throw py::error_already_set();
                                              }
                                              if (mkret.is_none()) return default_value;
                                              return mkret(wr::arg(ca, 0), default_value);
                                          },
                                          "wrap_call.<locals>.mkerr", wr::kModule));
            // Only None selects the function name here, whereas wrap_op replaces any false
            // tapename.
            if (tapename.is_none()) tapename = func_name;

            py::object onexception;
            // The setting is read once at installation to decide whether a handler exists at all,
            // and call_orig_func reads it again when a call fails. Switching it off later
            // therefore stops the absorbing, but switching it on later has no effect on wrappers
            // installed without a handler.
            if (wr::setting_true("ZUT_RECOVER_EXCEPTION")) {
                onexception = zc::make_function(
                    [mkerr, func_name](const CallArgs &ca) -> py::object {
                        // The four required arguments are argdic, argdic_repr, exc and the target,
                        // in the order in which call_orig_func puts them before the original
                        // arguments.
                        if (ca.nargs() < 4) {
                            PyErr_SetString(PyExc_TypeError, "onexception() missing required positional arguments");
                            throw py::error_already_set();
                        }
                        // mkerr(argdic, exc, func, *args, **kwargs): argdic_repr is left out.
                        py::list pos;
                        pos.append(wr::arg(ca, 0));
                        // Starting at 2 skips index 1. For (argdic, argdic_repr, exc, func, a, b),
                        // mkerr is called with (argdic, exc, func, a, b).
                        for (Py_ssize_t i = 2; i < ca.nargs(); ++i) pos.append(wr::arg(ca, i));
                        py::object res = wr::call_star(mkerr, pos, ca.kwargs());
                        if (wr::debug_enabled())
                            wr::debug(wr::strcat({py::str("onexception in wrap_call: "), func_name, py::str(" "),
                                                  wr::arg(ca, 2)}));
                        return res;
                    },
                    "wrap_call.<locals>.onexception", wr::kModule);
            } else {
                onexception = py::none();
            }

            // Runs after the wrapped function, so the hooks below see arguments that the function
            // may have changed in place. mkret has already been applied, so res is the processed
            // result.
            py::object action = zc::make_function(
                [func_name, tapename, ics, ios, mkics, mkios, mkocs, mkoos, use_name](const CallArgs &ca) {
                    wr::need_args(ca, 3, "action");
                    py::object argdic = wr::arg(ca, 0), argdic_repr = wr::arg(ca, 1), res = wr::arg(ca, 2);
                    if (wr::debug_enabled()) wr::debug(wr::strcat({py::str("action in wrap_call: "), func_name}));
                    py::object ics2 = mkics(argdic, ics);
                    py::object ocs = mkocs(res);
                    py::object ios2 = mkios(argdic, ios);
                    py::object oos = mkoos(argdic, res);
                    // Comparing with 1 makes a failed truth test, which yields -1, count as false.
                    write_call_with_argdic(tapename, argdic, ics2, ocs, ios2, oos, argdic_repr,
                                           PyObject_IsTrue(use_name.ptr()) == 1);
                    // The hooks only shape the record, and the caller gets res as it came in.
                    return res;
                },
                "wrap_call.<locals>.action", wr::kModule);

            long d = depth.is_none() ? 1 : depth.cast<long>();
            // Here mkargdic, mkargs and mkret go to the wrapper itself, so they take effect before
            // the record is made, and errors from mkargs and mkret can reach onexception.
            wrap_impl(mod, func_name, action, mkargdic, mkargs, mkret, py::none(), onexception, argnames, d);
        },
        py::arg("mod"), py::arg("func_name"), py::arg("ics") = py::none(), py::arg("ios") = py::none(),
        py::arg("mkics") = py::none(), py::arg("mkios") = py::none(), py::arg("mkocs") = py::none(),
        py::arg("mkoos") = py::none(), py::arg("mkargdic") = py::none(), py::arg("mkerr") = py::none(),
        py::arg("mkargs") = py::none(), py::arg("mkret") = py::none(), py::arg("argnames") = py::none(),
        py::arg("default_value") = py::none(), py::arg("use_name") = true, py::arg("prop") = false,
        py::arg("tapename") = py::none(), py::arg("depth") = 1);

    m.def(
        "monitor_call",
        [](py::object mod, py::object func_name) {
            // Lists each key of argdic as an input, so no names have to be given at installation:
            // a call bound as {x: 1, axis: 0} gives [x, axis]. The ios list passed as second
            // argument is ignored.
            py::object mkios = zc::make_function(
                [](const CallArgs &ca) {
                    wr::need_args(ca, 2, "mkios");
                    return py::object(py::list(wr::arg(ca, 0).attr("keys")()));
                },
                "monitor_call.<locals>.mkios", wr::kModule);
            // Goes through the registered wrap_call, so the other hooks keep their defaults and
            // the result is recorded as a single output.
            wr::global("wrap_call")(mod, func_name, py::arg("mkios") = mkios);
        },
        py::arg("mod"), py::arg("func_name"));
}

}  // namespace tape
