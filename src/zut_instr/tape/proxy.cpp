// ProxyObject: forwards to a real object under a time limit, proxies what
// comes back and turns failures into dummies; plus the substitute helpers
// (mock, dummy, proxy, is_mock, is_proxy, is_mock_or_proxy) and
// redefine_by_proxy.
#include "wrap_common.hpp"

namespace tape {

namespace {

using zc::CallArgs;

// Stands a Python proxy in front of a real object: a call, item read, attribute read or operator
// goes to the real object, and the result usually comes back as a child proxy named after the path
// that led to it. A call first picks a runner by thread and process start method, then runs under
// a time limit where one is possible. Failed calls and lookups can yield a dummy carrying the same
// path name. Children take their two flags from the parent. make_proxy needs the class that
// init_proxy registers, and it hands existing mocks and proxies back unwrapped.
py::object own_or_attr(py::handle self, const char *name) {
    PyObject *v = wr::own_attr(self, name);
    return v ? py::reinterpret_borrow<py::object>(v) : self.attr(name);
}

// PyObject_IsTrue may run Python code and gives -1 on failure. Without the check, -1 would convert
// to true with an error still pending.
bool truthy(py::handle o) {
    int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw py::error_already_set();
    return t;
}

// Anything but a str, and the empty string, gives false. The length test must come before the read
// of character 0.
bool starts_with_underscore(py::handle name) {
    return PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0 &&
           PyUnicode_READ_CHAR(name.ptr(), 0) == '_';
}

// The two None flags make the constructor copy the parent's settings, so a choice made on the
// first proxy holds down the whole chain.
py::object child(py::handle value, py::handle name, py::handle parent) {
    return make_proxy(value, name, parent, py::none(), py::none());
}

// A zero-argument callable running obj(*args, **kwargs): the time limit wraps
// this, so a keyword named `timeout` reaches the callee untouched.
py::object thunk(const CallArgs &ca) {
    // The lambda runs later, with an argument list of its own, so it captures owned objects
    // instead of the ca given here.
    py::object obj = own_or_attr(ca.arg(0), "obj");
    py::tuple args = ca.tail().pos();
    py::dict kwargs = ca.kwargs();
    return zc::make_function(
        [obj, args, kwargs](const CallArgs &) {
            // On failure r is null, so an empty object is returned with the Python error still
            // set.
            PyObject *r = PyObject_Call(obj.ptr(), args.ptr(), kwargs.ptr());
            return py::reinterpret_steal<py::object>(r);
        },
        "ProxyObject.<locals>.thunk", wr::kModule);
}

// The body that the limiters decorate. It takes the thunk as its sole argument, so the limiter
// sees none of the callee's own arguments.
py::object run_thunk_fn() {
    return zc::make_function(
        [](const CallArgs &ca) -> py::object {
            if (ca.nargs() != 1) throw py::type_error("run() takes 1 positional argument");
            return py::reinterpret_steal<py::object>(PyObject_CallNoArgs(ca.arg(0)));
        },
        "ProxyObject.run", wr::kModule);
}

// Runs a signal-limited call without losing the process-wide alarm: its
// remaining time and interval are saved first and re-armed afterwards (a
// limit longer than the remaining time is shortened to it).
py::object call_keeping_alarm(py::handle limited, py::handle limit, py::handle th) {
    py::object signal = zc::import("signal");
    py::object time_mod = zc::import("time");
    py::object which = signal.attr("ITIMER_REAL");
    // getitimer gives (seconds left, interval), and 0 seconds left means that no alarm was
    // running.
    py::tuple saved = signal.attr("getitimer")(which);
    double delay = saved[0].cast<double>();
    py::object t0 = time_mod.attr("monotonic")();
    py::dict kw;
    // With a limit of 10 and 3 seconds left on the outer alarm, the call gets timeout=3; with 30
    // left the limit stays 10. A limit of None or 0 fails truthy first and is not compared.
    if (delay > 0 && truthy(limit) && delay < PyFloat_AsDouble(limit.ptr())) kw["timeout"] = delay;
    auto rearm = [&]() {
        if (delay <= 0) return;
        double elapsed = (time_mod.attr("monotonic")() - t0).cast<double>();
        // With 5 seconds left before a call that took 2, the alarm is set again for 3, with its
        // old interval in saved[1].
        double remaining = delay - elapsed;
        // setitimer with 0 would switch the timer off, so an overdue alarm needs a small positive
        // delay.
        if (remaining <= 0) remaining = 1e-6;  // already due: let it fire now
        signal.attr("setitimer")(which, remaining, saved[1]);
    };
    py::object res;
    try {
        res = limited(th, **kw);
    } catch (...) {
        PyObject *t, *v, *tb;
        // Takes any pending Python error aside so that the calls inside rearm start with a clear
        // error state; it is put back before the rethrow.
        PyErr_Fetch(&t, &v, &tb);
        try {
            // If re-arming fails too, that second error is dropped and the caller gets the one
            // from the call itself.
            rearm();
        } catch (py::error_already_set &) {
        }
        PyErr_Restore(t, v, tb);
        throw;
    }
    rearm();
    return res;
}

// Signal limits the call by an alarm, Process limits it in a child process, and Direct runs it
// with no limit.
enum class Mode { Signal, Process, Direct };

// Chosen before the call, so that a callee is never run twice.
Mode choose_mode() {
    py::object threading = zc::import("threading");
    // Python lets only the main thread install signal handlers, so other threads need another way.
    if (threading.attr("current_thread")().is(threading.attr("main_thread")())) return Mode::Signal;
    if (py::hasattr(zc::import("os"), "fork")) {
        // allow_none asks for the start method without fixing the default as a side effect. None,
        // meaning not chosen yet, is treated as fork here.
        py::object method = zc::import("multiprocessing").attr("get_start_method")(py::arg("allow_none") = true);
        // A forked child inherits the thunk in memory, whereas the other start methods have to
        // pickle what they run.
        if (method.is_none() || py::str(method).cast<std::string>() == "fork") return Mode::Process;
    }
    return Mode::Direct;
}

py::object call_name(const CallArgs &ca) {
    // Recording is off while the arguments are being named.
    NoInstr quiet;
    py::list parts;
    // Starts at 1 because argument 0 is the proxy itself. A proxy named f called with one
    // positional argument and a keyword k gives f(A,k=B), where A and B are their default names.
    for (Py_ssize_t i = 1; i < ca.nargs(); ++i) parts.append(default_name(ca.arg(i)));
    for (Py_ssize_t i = 0; i < ca.nkw(); ++i)
        parts.append(wr::concat({ca.kwname(i), py::str("="), default_name(ca.kwvalue(i))}));
    py::object text = py::str(",").attr("join")(parts);
    return wr::concat({own_or_attr(ca.arg(0), "name"), py::str("("), text, py::str(")")});
}

py::object class_obj() { return wr::global("ProxyObject"); }

}  // namespace

// A mock, dummy or proxy passes through as it is and keeps its own name, parent and flags; the
// other arguments are then ignored. This prevents proxies of proxies.
py::object make_proxy(py::handle obj, py::handle name, py::handle parent, py::handle ignore_underscore,
                      py::handle wrap_result) {
    if (is_mock_or_proxy(obj)) return py::reinterpret_borrow<py::object>(obj);
    return class_obj()(obj, name, parent, ignore_underscore, wrap_result);
}

bool is_mock_or_proxy(py::handle obj) {
    // The lookup gives a borrowed pointer, or null while DummyObject is not registered yet, in
    // which case this test is skipped.
    PyObject *dummy_cls = PyDict_GetItemString(g_dict, "DummyObject");
    if (dummy_cls && PyObject_IsInstance(obj.ptr(), dummy_cls) == 1) return true;
    // An error raised by the dummy test counts as "not a dummy" and is cleared, while errors in
    // the two later tests are thrown.
    PyErr_Clear();
    PyObject *mock_mod = PyDict_GetItemString(g_dict, "_mock");
    // Falls back to an import while init_substitutes has not set _mock. MagicMock derives from
    // Mock, so what mock() returns is matched as well.
    py::object mock = (mock_mod ? borrow(mock_mod) : zc::import("unittest.mock")).attr("Mock");
    int r = PyObject_IsInstance(obj.ptr(), mock.ptr());
    if (r < 0) throw py::error_already_set();
    if (r) return true;
    PyObject *proxy_cls = PyDict_GetItemString(g_dict, "ProxyObject");
    // Before the class is registered no object can be a proxy.
    if (!proxy_cls) return false;
    r = PyObject_IsInstance(obj.ptr(), proxy_cls);
    if (r < 0) throw py::error_already_set();
    return r;
}

void init_proxy(py::module_ &m) {
    m.def("is_underscore_method", [](py::object name) { return py::bool_(name.attr("startswith")("_")); },
          py::arg("name"));

    // The two limits are fixed here, once, with the setting as it is now.
    py::object limit = setting("ZUT_PROXY_TIMEOUT");
    py::object timeout = zc::import("timeout_decorator").attr("timeout");
    // With use_signals=false the library runs the function in a child process: changes the callee
    // makes to objects stay there, and its result must be picklable to come back.
    py::object limited_proc = timeout(limit, py::arg("use_signals") = false)(run_thunk_fn());
    py::object limited_sig = timeout(limit)(run_thunk_fn());

    py::dict ns;
    ns["__init__"] = wr::method("ProxyObject.__init__", [](const CallArgs &ca) {
        static const Params p{"__init__", {"self", "obj", "name", "parent", "ignore_underscore", "wrap_result"}, 2};
        PyObject *a[6];
        wr::parse(p, ca, a);
        py::handle self = a[0];
        py::object obj = py::reinterpret_borrow<py::object>(a[1]);
        py::object name = a[2] ? py::reinterpret_borrow<py::object>(a[2]) : py::none();
        py::object parent = a[3] ? py::reinterpret_borrow<py::object>(a[3]) : py::none();
        // None and an empty name are both replaced by a name derived from the object.
        if (!truthy(name)) name = default_name(obj);
        // These are ordinary instance attributes, found before __getattr__ is tried. So p.name is
        // the proxy's name, even if the wrapped object has a name attribute too.
        py::setattr(self, "obj", obj);
        py::setattr(self, "name", name);
        py::setattr(self, "parent", parent);
        // Each flag starts as true, is replaced by the parent's value if there is a parent, and
        // last by an explicit argument that is not None. A child given None under a parent with
        // wrap_result=False therefore gets False.
        py::object iu = py::bool_(true), wres = py::bool_(true);
        if (!parent.is_none()) {
            iu = parent.attr("ignore_underscore");
            wres = parent.attr("wrap_result");
        }
        if (a[4] && a[4] != Py_None) iu = py::reinterpret_borrow<py::object>(a[4]);
        if (a[5] && a[5] != Py_None) wres = py::reinterpret_borrow<py::object>(a[5]);
        py::setattr(self, "ignore_underscore", iu);
        py::setattr(self, "wrap_result", wres);
        return py::none();
    });
    // Runs the callee in the current thread with no time limit; tail() drops self from the
    // arguments.
    ns["___call_directly___"] = wr::method("ProxyObject.___call_directly___", [](const CallArgs &ca) {
        if (ca.nargs() < 1) throw py::type_error("___call_directly___() missing 1 required positional argument: 'self'");
        return py::reinterpret_steal<py::object>(ca.tail().forward(own_or_attr(ca.arg(0), "obj").ptr()));
    });
    // Runs the thunk through the child-process limiter.
    ns["___call_wo_signal___"] = wr::method("ProxyObject.___call_wo_signal___", [limited_proc](const CallArgs &ca) {
        if (ca.nargs() < 1) throw py::type_error("___call_wo_signal___() missing 1 required positional argument: 'self'");
        return limited_proc(thunk(ca));
    });
    // Runs the thunk through the alarm limiter, which would otherwise overwrite an alarm already
    // set by the program.
    ns["___call___"] = wr::method("ProxyObject.___call___", [limited_sig, limit](const CallArgs &ca) {
        if (ca.nargs() < 1) throw py::type_error("___call___() missing 1 required positional argument: 'self'");
        return call_keeping_alarm(limited_sig, limit, thunk(ca));
    });
    ns["__call__"] = wr::method("ProxyObject.__call__", [](const CallArgs &ca) -> py::object {
        if (ca.nargs() < 1) throw py::type_error("__call__() missing 1 required positional argument: 'self'");
        py::object self = wr::arg(ca, 0);
        // Built before the call, since the callee may change its arguments and both the result and
        // a dummy need the name.
        py::object name = call_name(ca);
        const char *how = "___call___";
        switch (choose_mode()) {
            case Mode::Signal: break;
            case Mode::Process: how = "___call_wo_signal___"; break;
            case Mode::Direct: how = "___call_directly___"; break;
        }
        // Looked up on self, so a subclass that overrides a runner gets its own version called.
        py::object runner = self.attr(how);
        PyObject *r = ca.tail().forward(runner.ptr());
        if (!r) {
            // KeyboardInterrupt and SystemExit are not Exceptions and go on to the caller, as does
            // any error when wrap_result is false. The limiter's timeout error is an Exception, so
            // a call that runs too long also ends as a dummy.
            if (!PyErr_ExceptionMatches(PyExc_Exception) || !truthy(own_or_attr(self, "wrap_result")))
                return wr::failed();
            // The error must be cleared before make_dummy runs more Python code.
            PyErr_Clear();
            return make_dummy(name);
        }
        py::object res = py::reinterpret_steal<py::object>(r);
        if (truthy(own_or_attr(self, "wrap_result"))) return child(res, name, self);
        return res;
    });
    ns["__getitem__"] = wr::method("ProxyObject.__getitem__", [](const CallArgs &ca) -> py::object {
        wr::need_args(ca, 2, "__getitem__");
        py::object self = wr::arg(ca, 0), key = wr::arg(ca, 1);
        py::object name;
        py::object value;
        {
            // Recording is off for naming and reading only; the block ends before the child proxy
            // is made.
            NoInstr quiet;
            name = wr::concat({own_or_attr(self, "name"), py::str("["), default_name(key), py::str("]")});
            PyObject *v = PyObject_GetItem(own_or_attr(self, "obj").ptr(), key.ptr());
            if (!v) {
                // Any Exception, such as KeyError or IndexError, becomes a dummy named like d[K].
                // wrap_result is not consulted here, so items are wrapped whatever its value.
                if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
                PyErr_Clear();
                return make_dummy(name);
            }
            value = py::reinterpret_steal<py::object>(v);
        }
        return child(value, name, self);
    });
    ns["__setitem__"] = wr::method("ProxyObject.__setitem__", [](const CallArgs &ca) {
        wr::need_args(ca, 3, "__setitem__");
        NoInstr quiet;
        try {
            // Called as an attribute, so an object without __setitem__ raises AttributeError,
            // which takes the same path as a failed store.
            own_or_attr(ca.arg(0), "obj").attr("__setitem__")(wr::arg(ca, 1), wr::arg(ca, 2));
        } catch (py::error_already_set &e) {
            // A failed store that counts as an Exception is dropped, and the caller sees a normal
            // assignment.
            if (!wr::is_exception(e)) throw;
        }
        return py::none();
    });
    ns["__getattr__"] = wr::method("ProxyObject.__getattr__", [](const CallArgs &ca) -> py::object {
        wr::need_args(ca, 2, "__getattr__");
        py::object self = wr::arg(ca, 0), name = wr::arg(ca, 1);
        // Python calls this method only after normal lookup has failed. Reading a missing field
        // through self.attr would land here again and recurse without end, as when copy or pickle
        // probes an instance that has no fields yet.
        PyObject *obj = wr::own_attr(self, "obj");
        PyObject *pname = wr::own_attr(self, "name");
        PyObject *iu_p = wr::own_attr(self, "ignore_underscore");
        if (!obj || !pname || !iu_p) {  // made without its constructor
            PyErr_SetObject(PyExc_AttributeError, name.ptr());
            throw py::error_already_set();
        }
        bool iu = truthy(iu_p);
        py::object child_name;
        py::object value;
        {
            NoInstr quiet;
            PyObject *v = PyObject_GetAttr(obj, name.ptr());
            if (!v) {
                // Only a missing attribute is absorbed; another error, say a ValueError from a
                // property, is thrown on.
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
                PyErr_Clear();
                // With ignore_underscore on, a missing p._x raises, so probes for optional
                // protocol methods get a true answer. A missing p.x gives a dummy named p.x
                // instead.
                if (iu && starts_with_underscore(name)) {
                    PyObject *shown = PyObject_Format(obj, nullptr);
                    if (!shown) throw py::error_already_set();
                    py::object msg = wr::concat({py::str("Proxy('"), py::reinterpret_steal<py::object>(shown),
                                          py::str("') object has no attribute '"), name, py::str("'")});
                    PyErr_SetObject(PyExc_AttributeError, msg.ptr());
                    throw py::error_already_set();
                }
                return make_dummy(wr::concat({py::handle(pname), py::str("."), name}));
            }
            value = py::reinterpret_steal<py::object>(v);
            // An underscore attribute that exists is returned bare, without a proxy, while the
            // flag is on.
            if (iu && starts_with_underscore(name)) return value;
            child_name = wr::concat({py::handle(pname), py::str("."), name});
        }
        return child(value, child_name, self);
    });
    // A proxy named n around 3 shows as ProxyObject(n: 3).
    ns["__repr__"] = wr::method("ProxyObject.__repr__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__repr__");
        NoInstr quiet;
        return wr::concat({py::str("ProxyObject("), own_or_attr(ca.arg(0), "name"), py::str(": "),
                    py::repr(own_or_attr(ca.arg(0), "obj")), py::str(")")});
    });
    ns["__str__"] = wr::method("ProxyObject.__str__", [](const CallArgs &ca) -> py::object {
        wr::need_args(ca, 1, "__str__");
        NoInstr quiet;
        py::object obj = own_or_attr(ca.arg(0), "obj");
        // A wrapped string is shown with its quotes, so a proxy around abc prints as 'abc'.
        if (PyUnicode_Check(obj.ptr())) return py::repr(obj);
        return py::str(obj);
    });
    // int() accepts only a real integer, so the result is not wrapped and a failed conversion
    // raises. __float__ and __len__ follow the same rule.
    ns["__int__"] = wr::method("ProxyObject.__int__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__int__");
        NoInstr quiet;
        PyObject *r = PyNumber_Long(own_or_attr(ca.arg(0), "obj").ptr());
        return py::reinterpret_steal<py::object>(r);
    });
    ns["__float__"] = wr::method("ProxyObject.__float__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__float__");
        NoInstr quiet;
        PyObject *r = PyNumber_Float(own_or_attr(ca.arg(0), "obj").ptr());
        return py::reinterpret_steal<py::object>(r);
    });
    ns["__len__"] = wr::method("ProxyObject.__len__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__len__");
        NoInstr quiet;
        return py::object(py::int_(py::len(own_or_attr(ca.arg(0), "obj"))));
    });
    ns["__format__"] = wr::method("ProxyObject.__format__", [](const CallArgs &ca) {
        wr::need_args(ca, 2, "__format__");
        NoInstr quiet;
        // The text is that of __str__; the format spec in argument 1 is required but not read.
        return py::object(py::str(wr::arg(ca, 0)));
    });
    // Iteration walks the wrapped object once and yields children named by
    // position; without it the interpreter would iterate by index reads,
    // which never fail on a proxy, and so never end.
    ns["__iter__"] = wr::method("ProxyObject.__iter__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__iter__");
        py::object self = wr::arg(ca, 0);
        py::list items;
        {
            NoInstr quiet;
            py::object pname = own_or_attr(self, "name");
            Py_ssize_t i = 0;
            // All items are read before the first child is handed out, so the wrapped iterable
            // must be finite, and a one-shot iterator is used up by this.
            for (auto v : own_or_attr(self, "obj")) {
                // The items of a proxy named n are called n[0], n[1] and so on, by position even
                // when the object is a dict.
                py::object name = wr::concat({pname, py::str("["), py::str(py::int_(i++)), py::str("]")});
                items.append(py::make_tuple(v, name));
            }
        }
        py::list children;
        for (auto pair : items) children.append(child(pair[py::int_(0)], pair[py::int_(1)], self));
        return py::iter(children);
    });
    py::object cls = zc::make_class(
        "ProxyObject", wr::kModule,
        py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyBaseObject_Type))), ns);
    m.attr("ProxyObject") = cls;

    for (const char *op : wr::kOperatorNames) {
        // An entry add would become __add__. Each function captures its own name, so one body
        // serves the whole table.
        py::str opname = py::str("__") + py::str(op) + py::str("__");
        py::object f = zc::make_function(
            [opname](const CallArgs &ca) -> py::object {
                wr::need_args(ca, 2, "f");
                py::object self = wr::arg(ca, 0), other = wr::arg(ca, 1);
                py::object res;
                {
                    NoInstr quiet;
                    int isp = PyObject_IsInstance(other.ptr(), class_obj().ptr());
                    if (isp < 0) throw py::error_already_set();
                    // If the right side is a proxy as well, the two real objects meet and neither
                    // sees a proxy.
                    if (isp) other = own_or_attr(other, "obj");
                    // A failure here is raised to the caller, not turned into a dummy.
                    res = own_or_attr(self, "obj").attr(opname)(other);
                }
                // A bool is returned bare so that it works in an if: truth-testing a proxy around
                // it would end in __len__, which a bool lacks.
                if (PyBool_Check(res.ptr()) || !truthy(own_or_attr(self, "wrap_result"))) return res;
                // The child is named by the operator alone, such as __add__, not by the path of
                // its operands.
                return child(res, opname, self);
            },
            "local.<locals>.f", wr::kModule);
        // Python looks operators up on the type, so they have to be set on the class and not on
        // instances.
        py::setattr(cls, opname, f);
    }
}

void init_substitutes(py::module_ &m) {
    m.attr("_mock") = zc::import("unittest.mock");
    m.def(
        "mock", [](py::object name) { return wr::global("_mock").attr("MagicMock")(py::arg("name") = name); },
        py::arg("name") = py::none());
    m.def("dummy", [](py::object name) { return make_dummy(name); }, py::arg("name") = py::none());
    m.def(
        "proxy",
        [](py::object obj, py::object name, py::object parent, py::args args, py::kwargs kwargs) -> py::object {
            // For an object that is already a substitute, a name or parent given here has no
            // effect.
            if (is_mock_or_proxy(obj)) return obj;
            py::tuple head = py::make_tuple(obj, name, parent);
            // Extra positional arguments follow parent, so the fourth is ignore_underscore and the
            // fifth is wrap_result.
            return wr::call_star(class_obj(), head + py::tuple(args), kwargs);
        },
        py::arg("obj"), py::arg("name") = py::none(), py::arg("parent") = py::none());
    m.def(
        "is_mock",
        [](py::object obj) {
            int r = PyObject_IsInstance(obj.ptr(), wr::global("DummyObject").ptr());
            if (r < 0) throw py::error_already_set();
            // A dummy counts as a mock too; Mock is tested only when the first test says no.
            if (!r) r = PyObject_IsInstance(obj.ptr(), wr::global("_mock").attr("Mock").ptr());
            if (r < 0) throw py::error_already_set();
            return r == 1;
        },
        py::arg("obj"));
    m.def(
        "is_proxy",
        [](py::object obj) {
            int r = PyObject_IsInstance(obj.ptr(), class_obj().ptr());
            if (r < 0) throw py::error_already_set();
            return r == 1;
        },
        py::arg("obj"));
    m.def("is_mock_or_proxy", [](py::object obj) { return is_mock_or_proxy(obj); }, py::arg("obj"));
    m.def(
        "redefine_by_proxy",
        [](py::object obj, py::object attrs, py::object selector, py::object ignore_underscore,
           py::object wrap_result) {
            py::list names;
            // A single string is one attribute name; without this test list() would split it into
            // characters.
            if (PyUnicode_Check(attrs.ptr())) {
                names.append(attrs);
            } else if (truthy(attrs)) {
                names = py::list(attrs);
            }
            if (truthy(selector)) {
                py::object builtins = zc::import("builtins");
                // The selector's matches are added to attrs, not used to narrow them.
                for (auto n : builtins.attr("filter")(selector, builtins.attr("dir")(obj))) names.append(n);
            }
            // Reached when attrs and selector together gave no name, so a selector that matches
            // nothing also selects every attribute.
            if (py::len(names) == 0) names = py::list(zc::import("builtins").attr("dir")(obj));
            for (auto attr : names) {
                // Underscore names are skipped even if attrs lists them, unless ignore_underscore
                // is false.
                if (truthy(ignore_underscore) && truthy(wr::global("is_underscore_method")(attr))) continue;
                py::object orig = py::getattr(obj, attr);
                // proxy returns an existing proxy as it is, so a name listed twice or a second run
                // adds no further layer.
                py::object p = wr::global("proxy")(orig, py::arg("ignore_underscore") = ignore_underscore,
                                                   py::arg("wrap_result") = wrap_result);
                py::setattr(obj, attr, p);
            }
        },
        py::arg("obj"), py::arg("attrs") = py::none(), py::arg("selector") = py::none(),
        py::arg("ignore_underscore") = true, py::arg("wrap_result") = true);
}

}  // namespace tape
