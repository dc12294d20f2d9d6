// ProxyObject: forwards to a real object under a time limit, proxies what
// comes back and turns failures into dummies; plus the substitute helpers
// (mock, dummy, proxy, is_mock, is_proxy, is_mock_or_proxy) and
// redefine_by_proxy.
#include "wrap_common.hpp"

#include "record/guard.hpp"

namespace tape {

namespace {

using zc::CallArgs;
using zc::record::NoInstr;
using zc::truth;

// Reads the proxy's own field from the instance dict first. Only an absent field goes through
// normal lookup, which for a proxy made without its constructor ends in the AttributeError of
// getattr.
py::object own_or_attr(py::handle self, const char *name) {
    PyObject *v = tw::own_attr(self, name);
    return v ? py::reinterpret_borrow<py::object>(v) : self.attr(name);
}

bool starts_with_underscore(py::handle name) {
    // The length test must come before the character read, since an empty name has no first
    // character. A name that is not text counts as having no underscore.
    return PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0 &&
           PyUnicode_READ_CHAR(name.ptr(), 0) == '_';
}

py::object child(py::handle value, py::handle name, py::handle parent) {
    // The two None flags make init take ignore_underscore and wrap_result from the parent, so
    // settings pass down a whole chain of reads and calls.
    return make_proxy(value, name, parent, py::none(), py::none());
}

// state: (obj, args, kwargs).
py::object run_call(py::handle state) {
    return zc::steal(PyObject_Call(PyTuple_GET_ITEM(state.ptr(), 0), PyTuple_GET_ITEM(state.ptr(), 1),
                                   PyTuple_GET_ITEM(state.ptr(), 2)));
}

// A zero-argument callable running obj(*args, **kwargs): the time limit wraps
// this, so a keyword named `timeout` reaches the callee untouched.
py::object thunk(const CallArgs &ca) {
    // The wrapped object is read when the thunk is built and kept in its state, so rebinding the
    // proxy's obj later does not change what runs.
    py::object obj = own_or_attr(ca.arg(0), "obj");
    py::tuple state = py::make_tuple(obj, ca.tail().pos(), ca.kwargs());
    return native.closure("ProxyObject.<locals>.thunk", {}, state, &run_call);
}

// The time limit decorates this one function at registration; each call then passes its own thunk,
// so no decorator is built per call.
py::object run_thunk(py::handle thunk) { return zc::steal(PyObject_CallNoArgs(thunk.ptr())); }

py::object run_thunk_fn() { return native("ProxyObject.run", {"thunk"}, &run_thunk); }

// Runs a signal-limited call without losing the process-wide alarm: its
// remaining time and interval are saved first and re-armed afterwards (a
// limit longer than the remaining time is shortened to it).
py::object call_keeping_alarm(py::handle limited, py::handle limit, py::handle th) {
    py::object signal = zc::import("signal");
    py::object time_mod = zc::import("time");
    py::object which = signal.attr("ITIMER_REAL");
    // getitimer gives (remaining seconds, interval). A remaining time of 0 means that no alarm was
    // armed, and then nothing is re-armed afterwards.
    py::tuple saved = signal.attr("getitimer")(which);
    double delay = saved[0].cast<double>();
    py::object t0 = time_mod.attr("monotonic")();
    py::dict kw;
    if (delay > 0 && truth(limit)) {
        double seconds = PyFloat_AsDouble(limit.ptr());
        // PyFloat_AsDouble returns -1.0 both for an error and for a real -1.0, so the error
        // indicator has to decide.
        if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        // With 3 s left on the outer alarm and a limit of 10, the call gets 3 s; with 10 s left
        // and a limit of 3, the decorator's own limit stands.
        if (delay < seconds) kw["timeout"] = delay;
    }
    auto rearm = [&]() {
        if (delay <= 0) return;
        // An alarm with 5 s left before a call of 2 s is re-armed with 3 s and its old interval.
        // After a call of 6 s the remainder is -1 and is replaced by a tiny positive delay, since
        // setitimer treats 0 as "switch off" and rejects negative values.
        double elapsed = (time_mod.attr("monotonic")() - t0).cast<double>();
        double remaining = delay - elapsed;
        if (remaining <= 0) remaining = 1e-6;  // already due: let it fire now
        signal.attr("setitimer")(which, remaining, saved[1]);
    };
    py::object res;
    try {
        res = limited(th, **kw);
    } catch (abi::__forced_unwind &) {
        // The C++ runtime unwinds an ending thread with this exception. It is no Python error, so
        // it is kept apart from the general branch below, which saves and restores one.
        zc::thread_exit_caught();
    } catch (...) {
        PyObject *t, *v, *tb;
        // Any pending Python error is set aside because rearm() makes Python calls, which must not
        // start with an error set. The three pointers may be null, hence Py_XDECREF. An ordinary
        // exception from rearm() is dropped in favour of the call's own error.
        PyErr_Fetch(&t, &v, &tb);
        try {
            rearm();
        } catch (py::error_already_set &e) {
            if (!zc::is_exception(e)) {  // an interrupt meanwhile takes the call's place
                Py_XDECREF(t);
                Py_XDECREF(v);
                Py_XDECREF(tb);
                throw;
            }
        }
        PyErr_Restore(t, v, tb);
        throw;
    }
    // On the success path an error from re-arming goes to the caller and the result is lost.
    rearm();
    return res;
}

// Signal limits the call by an alarm in this thread, Process limits it by running it in a child
// process, and Direct runs it with no limit at all.
enum class Mode { Signal, Process, Direct };

// Chosen before the call, so that a callee is never run twice.
Mode choose_mode() {
    py::object threading = zc::import("threading");
    // Python lets only the main thread install signal handlers, so the alarm cannot be used from
    // other threads.
    if (threading.attr("current_thread")().is(threading.attr("main_thread")())) return Mode::Signal;
    if (zc::has_attr(zc::import("os"), "fork")) {
        // allow_none keeps this query from fixing the start method as a side effect; None, meaning
        // not chosen yet, is treated like "fork". A forked child inherits the thunk in memory,
        // whereas other start methods would have to pickle it.
        py::object method = zc::import("multiprocessing").attr("get_start_method")(py::arg("allow_none") = true);
        if (method.is_none() || py::str(method).cast<std::string>() == "fork") return Mode::Process;
    }
    return Mode::Direct;
}

py::object call_name(const CallArgs &ca) {
    NoInstr quiet;
    py::list parts;
    // Arguments are shown by default_name: a proxy "m.f" called with (1, "a", k=None) gives
    // "m.f(1,'a',k=none)". Index 0 is self and is left out.
    for (Py_ssize_t i = 1; i < ca.nargs(); ++i) parts.append(default_name(ca.arg(i)));
    for (Py_ssize_t i = 0; i < ca.nkw(); ++i)
        parts.append(tw::concat({ca.kwname(i), py::str("="), default_name(ca.kwvalue(i))}));
    py::object text = py::str(",").attr("join")(parts);
    return tw::concat({own_or_attr(ca.arg(0), "name"), py::str("("), text, py::str(")")});
}

py::object class_obj() { return tw::global("ProxyObject"); }

// ---- the methods of ProxyObject

void init(py::handle self, py::object obj, py::object name, py::object parent, py::handle ignore_underscore,
          py::handle wrap_result) {
    // An empty name counts as missing, just like None.
    if (!truth(name)) name = default_name(obj);
    py::setattr(self, "obj", obj);
    py::setattr(self, "name", name);
    py::setattr(self, "parent", parent);
    // Both flags start as true, are replaced by the parent's values, and yield last to an explicit
    // argument. With a parent flag of False, passing None gives False and passing True gives True.
    py::object iu = py::bool_(true), wres = py::bool_(true);
    if (!parent.is_none()) {
        iu = parent.attr("ignore_underscore");
        wres = parent.attr("wrap_result");
    }
    if (!ignore_underscore.is_none()) iu = py::reinterpret_borrow<py::object>(ignore_underscore);
    if (!wrap_result.is_none()) wres = py::reinterpret_borrow<py::object>(wrap_result);
    py::setattr(self, "ignore_underscore", iu);
    py::setattr(self, "wrap_result", wres);
}

py::object need_self(const CallArgs &ca, const char *fn) {
    // Has to run before ca.arg(0) or ca.tail() is used, because an empty argument list has no self
    // to read or cut off.
    if (ca.nargs() < 1)
        throw py::type_error(std::string(fn) + "() missing 1 required positional argument: 'self'");
    return py::reinterpret_borrow<py::object>(ca.arg(0));
}

py::object call_directly(const CallArgs &ca) {
    py::object self = need_self(ca, "___call_directly___");
    // Runs in the calling thread with no time limit; an error goes unchanged to call, which
    // decides about a dummy.
    return zc::steal(ca.tail().forward(own_or_attr(self, "obj").ptr()));
}

// limited: the process-limited runner.
py::object call_wo_signal(py::handle limited, const CallArgs &ca) {
    need_self(ca, "___call_wo_signal___");
    // The thunk runs in a child process, so changes the callee makes to objects in memory are not
    // seen here; only its result comes back.
    return py::reinterpret_borrow<py::object>(limited)(thunk(ca));
}

// state: (the signal-limited runner, the limit).
py::object call_with_signal(py::handle state, const CallArgs &ca) {
    need_self(ca, "___call___");
    return call_keeping_alarm(PyTuple_GET_ITEM(state.ptr(), 0), PyTuple_GET_ITEM(state.ptr(), 1), thunk(ca));
}

py::object call(const CallArgs &ca) {
    py::object self = need_self(ca, "__call__");
    // The name is built before the run, so a callee that changes its arguments does not alter the
    // expression shown.
    py::object name = call_name(ca);
    const char *how = "___call___";
    switch (choose_mode()) {
        case Mode::Signal: break;
        case Mode::Process: how = "___call_wo_signal___"; break;
        case Mode::Direct: how = "___call_directly___"; break;
    }
    // The runner is looked up on self, so a subclass can override it. It comes back bound, which
    // is why only the tail of the arguments is forwarded.
    py::object runner = self.attr(how);
    PyObject *r = ca.tail().forward(runner.ptr());
    if (!r) {
        // KeyboardInterrupt, SystemExit and others outside the Exception family pass through, as
        // does every error when wrap_result is false. Otherwise the failure, a time-out included,
        // becomes a dummy named after the call.
        if (!PyErr_ExceptionMatches(PyExc_Exception) || !truth(own_or_attr(self, "wrap_result")))
            throw py::error_already_set();
        PyErr_Clear();
        return make_dummy(name);
    }
    py::object res = py::reinterpret_steal<py::object>(r);
    // Even a None result is proxied here, so a test such as "p() is None" fails unless wrap_result
    // is false.
    if (truth(own_or_attr(self, "wrap_result"))) return child(res, name, self);
    return res;
}

py::object getitem(py::object self, py::object key) {
    py::object name;
    py::object value;
    {
        // The guard covers the wrapped object's own code and ends with this block, before the
        // child proxy is built.
        NoInstr quiet;
        // A text key is quoted by default_name: key "a" on proxy "p" gives "p['a']".
        name = tw::concat({own_or_attr(self, "name"), py::str("["), default_name(key), py::str("]")});
        PyObject *v = PyObject_GetItem(own_or_attr(self, "obj").ptr(), key.ptr());
        if (!v) {
            zc::absorb_exception();
            return make_dummy(name);
        }
        value = py::reinterpret_steal<py::object>(v);
    }
    // wrap_result is not consulted for item reads, attribute reads or iteration; only calls and
    // operators can hand back a bare result because of it.
    return child(value, name, self);
}

void setitem(py::handle self, py::handle key, py::handle value) {
    NoInstr quiet;
    try {
        // A store that fails with an ordinary exception is dropped silently: assigning into a
        // wrapped tuple changes nothing and reports nothing.
        own_or_attr(self, "obj").attr("__setitem__")(key, value);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// Python calls this only after normal lookup has failed, so obj, name, parent and the two flags
// are always the proxy's own fields. A wrapped object's attribute called "name" is reached through
// p.obj.name.
py::object getattr(py::handle self, py::handle name) {
    // Each field is held as soon as it is read: the wrapped object's attribute
    // code (and a flag's __bool__) may rebind the proxy's fields.
    py::object obj = zc::borrow(tw::own_attr(self, "obj"));
    py::object pname = zc::borrow(tw::own_attr(self, "name"));
    py::object iu_flag = zc::borrow(tw::own_attr(self, "ignore_underscore"));
    if (!obj || !pname || !iu_flag) {  // made without its constructor
        PyErr_SetObject(PyExc_AttributeError, name.ptr());
        throw py::error_already_set();
    }
    bool iu = truth(iu_flag);
    py::object child_name;
    py::object value;
    {
        NoInstr quiet;
        PyObject *v = PyObject_GetAttr(obj.ptr(), name.ptr());
        if (!v) {
            // Only AttributeError counts as a missing attribute. Another error raised by a
            // property goes to the caller, with no dummy in its place.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            // Missing underscore names raise, so probes for special methods such as hasattr(p,
            // "__array__") get the wrapped object's true answer. A missing "foo" on proxy "m"
            // becomes the dummy "m.foo" instead.
            if (iu && starts_with_underscore(name)) {
                py::object shown = zc::steal(PyObject_Format(obj.ptr(), nullptr));
                py::object msg = tw::concat({py::str("Proxy('"), shown, py::str("') object has no attribute '"), name,
                                             py::str("'")});
                PyErr_SetObject(PyExc_AttributeError, msg.ptr());
                throw py::error_already_set();
            }
            return make_dummy(tw::concat({pname, py::str("."), name}));
        }
        value = py::reinterpret_steal<py::object>(v);
        // Existing underscore attributes are returned bare while the flag is set, so special
        // methods and private state are not proxied.
        if (iu && starts_with_underscore(name)) return value;
        child_name = tw::concat({pname, py::str("."), name});
    }
    return child(value, child_name, self);
}

py::object repr(py::handle self) {
    NoInstr quiet;
    return tw::concat({py::str("ProxyObject("), own_or_attr(self, "name"), py::str(": "),
                       py::repr(own_or_attr(self, "obj")), py::str(")")});
}

py::object str(py::handle self) {
    NoInstr quiet;
    py::object obj = own_or_attr(self, "obj");
    // Wrapped text is shown with its quotes: str() of a proxy for abc is 'abc', quotes included.
    if (PyUnicode_Check(obj.ptr())) return py::repr(obj);
    return py::str(obj);
}

py::object to_int(py::handle self) {
    NoInstr quiet;
    // Conversion errors are not absorbed: int() on a proxy of the text "x" raises ValueError. The
    // float and length methods likewise let errors through.
    return zc::steal(PyNumber_Long(own_or_attr(self, "obj").ptr()));
}

py::object to_float(py::handle self) {
    NoInstr quiet;
    return zc::steal(PyNumber_Float(own_or_attr(self, "obj").ptr()));
}

py::object length(py::handle self) {
    NoInstr quiet;
    return py::int_(py::len(own_or_attr(self, "obj")));
}

py::object format(py::handle self, py::handle) {
    NoInstr quiet;
    // The format spec is ignored, so formatting a proxy of 3.14159 with ".2f" still shows 3.14159.
    return py::str(self);
}

// Iteration walks the wrapped object once and yields children named by
// position; without it the interpreter would iterate by index reads, which
// never fail on a proxy, and so never end.
py::object iter(py::object self) {
    py::list items;
    {
        NoInstr quiet;
        py::object pname = own_or_attr(self, "name");
        Py_ssize_t i = 0;
        // The whole object is walked before the first child is handed out: a generator is used up
        // at once and an endless iterator never returns. A proxy "xs" over two items gives
        // children "xs[0]" and "xs[1]".
        for (auto v : own_or_attr(self, "obj")) {
            py::object name = tw::concat({pname, py::str("["), py::str(py::int_(i++)), py::str("]")});
            items.append(py::make_tuple(v, name));
        }
    }
    py::list children;
    for (auto pair : items) children.append(child(pair[py::int_(0)], pair[py::int_(1)], self));
    return py::iter(children);
}

// An operator: the wrapped objects' own operator, its result proxied.
py::object op(py::handle opname, py::handle self, py::object other) {
    py::object res;
    {
        NoInstr quiet;
        int isp = PyObject_IsInstance(other.ptr(), class_obj().ptr());
        if (isp < 0) throw py::error_already_set();
        // Unwrapping the other side lets two proxies combine: the real operator sees two real
        // objects.
        if (isp) other = own_or_attr(other, "obj");
        res = own_or_attr(self, "obj").attr(opname)(other);
    }
    // A bool stays bare, so "if p == 3" tests the real outcome. Other results are proxied under
    // the operator's name alone, for example "__add__", not under the full expression.
    if (PyBool_Check(res.ptr()) || !truth(own_or_attr(self, "wrap_result"))) return res;
    return child(res, opname, self);
}

// ---- the substitute helpers

py::object is_underscore_method(py::handle name) { return py::bool_(name.attr("startswith")("_")); }

py::object mock(py::handle name) { return tw::global("_mock").attr("MagicMock")(py::arg("name") = name); }

py::object dummy(py::handle name) { return make_dummy(name); }

py::object proxy(py::object obj, py::object name, py::object parent, py::tuple args, py::dict kwargs) {
    // An existing substitute is returned unchanged, and name, parent and the further arguments are
    // then ignored.
    if (is_mock_or_proxy(obj)) return obj;
    py::tuple head = py::make_tuple(obj, name, parent);
    return zc::steal(PyObject_Call(class_obj().ptr(), (head + args).ptr(), kwargs.ptr()));
}

py::object is_mock(py::handle obj) {
    int r = PyObject_IsInstance(obj.ptr(), tw::global("DummyObject").ptr());
    if (r < 0) throw py::error_already_set();
    // MagicMock derives from Mock, so this test covers what mock() creates. A ProxyObject is not
    // counted here.
    if (!r) r = PyObject_IsInstance(obj.ptr(), tw::global("_mock").attr("Mock").ptr());
    if (r < 0) throw py::error_already_set();
    return py::bool_(r == 1);
}

py::object is_proxy(py::handle obj) {
    int r = PyObject_IsInstance(obj.ptr(), class_obj().ptr());
    if (r < 0) throw py::error_already_set();
    return py::bool_(r == 1);
}

py::object is_mock_or_proxy_fn(py::handle obj) { return py::bool_(is_mock_or_proxy(obj)); }

void redefine_by_proxy(py::handle obj, py::handle attrs, py::handle selector, py::handle ignore_underscore,
                       py::handle wrap_result) {
    py::list names;
    // A single text is one attribute name; copied as a list it would fall apart into characters.
    if (PyUnicode_Check(attrs.ptr())) {
        names.append(attrs);
    } else if (truth(attrs)) {
        // A copy: the selected names are added to it, and replacing an
        // attribute runs the object's code, which may change the given list.
        names = zc::list_copy(attrs);
    }
    py::object builtins = zc::import("builtins");
    if (truth(selector))
        for (auto n : builtins.attr("filter")(selector, builtins.attr("dir")(obj))) names.append(n);
    // An empty list means every name in dir(obj), whether nothing was given or the selector
    // matched nothing.
    if (py::len(names) == 0) names = py::list(builtins.attr("dir")(obj));
    for (auto attr : names) {
        // The underscore filter also applies to names listed explicitly in attrs.
        if (truth(ignore_underscore) && truth(tw::global("is_underscore_method")(attr))) continue;
        py::object orig = py::getattr(obj, attr);
        py::object p = tw::global("proxy")(orig, py::arg("ignore_underscore") = ignore_underscore,
                                           py::arg("wrap_result") = wrap_result);
        // Attributes are replaced one by one, so an error part way leaves the earlier ones already
        // proxied.
        py::setattr(obj, attr, p);
    }
}

}  // namespace

py::object make_proxy(py::handle obj, py::handle name, py::handle parent, py::handle ignore_underscore,
                      py::handle wrap_result) {
    if (is_mock_or_proxy(obj)) return py::reinterpret_borrow<py::object>(obj);
    return class_obj()(obj, name, parent, ignore_underscore, wrap_result);
}

bool is_mock_or_proxy(py::handle obj) {
    // The classes are held: the instance tests may run the object's code.
    py::object dummy_cls = zc::borrow(tw::global_if_any("DummyObject"));
    // default_name can reach this test before the class is registered; a missing class simply
    // counts as no match.
    int dummy = dummy_cls ? PyObject_IsInstance(obj.ptr(), dummy_cls.ptr()) : 0;
    if (dummy == 1) return true;
    if (dummy < 0) zc::absorb_exception();  // an object that cannot be tested is no dummy
    py::object mock = tw::mock_module().attr("Mock");
    // A plain NonCallableMock is not an instance of Mock, since Mock derives from it, so it is not
    // recognised by this test.
    int r = PyObject_IsInstance(obj.ptr(), mock.ptr());
    if (r < 0) throw py::error_already_set();
    if (r) return true;
    py::object proxy_cls = zc::borrow(tw::global_if_any("ProxyObject"));
    if (!proxy_cls) return false;
    r = PyObject_IsInstance(obj.ptr(), proxy_cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r;
}

void register_proxy(py::module_ &m) {
    native.def(m, "is_underscore_method", {"name"}, &is_underscore_method);

    // The two limits are fixed here, once, with the setting as it is now.
    py::object limit = zc::record::setting("ZUT_PROXY_TIMEOUT");
    py::object timeout = zc::import("timeout_decorator").attr("timeout");
    py::object limited_proc = timeout(limit, py::arg("use_signals") = false)(run_thunk_fn());
    // Without use_signals=False the decorator uses the alarm signal, which is why this runner is
    // called only through call_keeping_alarm.
    py::object limited_sig = timeout(limit)(run_thunk_fn());

    py::dict ns;
    native.def(ns, "ProxyObject.__init__",
               {"self", "obj", "name=None", "parent=None", "ignore_underscore=None", "wrap_result=None"}, &init);
    native.def(ns, "ProxyObject.___call_directly___", {"self", "*args", "**kwargs"}, &call_directly);
    ns["___call_wo_signal___"] = native.closure("ProxyObject.___call_wo_signal___", {"self", "*args", "**kwargs"},
                                                limited_proc, &call_wo_signal);
    // The limit travels with its runner because call_keeping_alarm compares it with the time left
    // on the outer alarm. call_with_signal reads the pair by index, so the order matters.
    ns["___call___"] = native.closure("ProxyObject.___call___", {"self", "*args", "**kwargs"},
                                      py::make_tuple(limited_sig, limit), &call_with_signal);
    native.def(ns, "ProxyObject.__call__", {"self", "*args", "**kwargs"}, &call);
    native.def(ns, "ProxyObject.__getitem__", {"self", "key"}, &getitem);
    native.def(ns, "ProxyObject.__setitem__", {"self", "key", "value"}, &setitem);
    native.def(ns, "ProxyObject.__getattr__", {"self", "name"}, &getattr);
    native.def(ns, "ProxyObject.__repr__", {"self"}, &repr);
    native.def(ns, "ProxyObject.__str__", {"self"}, &str);
    native.def(ns, "ProxyObject.__int__", {"self"}, &to_int);
    native.def(ns, "ProxyObject.__float__", {"self"}, &to_float);
    native.def(ns, "ProxyObject.__len__", {"self"}, &length);
    native.def(ns, "ProxyObject.__format__", {"self", "format_spec"}, &format);
    native.def(ns, "ProxyObject.__iter__", {"self"}, &iter);
    py::object cls = zc::make_class(
        "ProxyObject", tw::kModule,
        py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyBaseObject_Type))), ns);
    m.attr("ProxyObject") = cls;

    for (const char *name : tw::kOperatorNames) {
        py::str opname = py::str("__") + py::str(name) + py::str("__");
        // Attached after the class is built, because an __eq__ in the class namespace would make
        // Python set __hash__ to None. Proxies thus hash by identity, so two with equal wrapped
        // objects are still separate dict keys.
        py::setattr(cls, opname, native.closure("local.<locals>.f", {"self", "other"}, opname, &op));
    }
}

void register_substitutes(py::module_ &m) {
    // Has to be set before mock() or is_mock() is called, as both read it from the module each
    // time.
    m.attr("_mock") = zc::import("unittest.mock");
    native.def(m, "mock", {"name=None"}, &mock);
    native.def(m, "dummy", {"name=None"}, &dummy);
    native.def(m, "proxy", {"obj", "name=None", "parent=None", "*args", "**kwargs"}, &proxy);
    native.def(m, "is_mock", {"obj"}, &is_mock);
    native.def(m, "is_proxy", {"obj"}, &is_proxy);
    native.def(m, "is_mock_or_proxy", {"obj"}, &is_mock_or_proxy_fn);
    native.def(m, "redefine_by_proxy",
               {"obj", "attrs=None", "selector=None", "ignore_underscore=True", "wrap_result=True"},
               &redefine_by_proxy);
}

}  // namespace tape
