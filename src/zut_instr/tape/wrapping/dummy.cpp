// DummyObject: the failure-absorbing stand-in whose every use yields another
// dummy named after the expression.
#include "wrap_common.hpp"

#include "record/guard.hpp"

namespace tape {

namespace {

py::object fmt(py::handle v) { return zc::steal(PyObject_Format(v.ptr(), nullptr)); }

// The dummy's name, read from its instance dict (never through __getattr__,
// so an instance made without its constructor cannot recurse).
py::object own_name(py::handle self) {
    PyObject *v = tw::own_attr(self, "name");
    return v ? py::reinterpret_borrow<py::object>(v) : zc::attr_of(self, "name");
}

// The class is read from the module at each call, so a replaced DummyObject global takes effect at
// once.
py::object new_dummy(py::handle name) { return tw::global("DummyObject")(name); }

// "a,b,k=v": str() of each positional argument, format() of each keyword value.
py::object render_args(const zc::CallArgs &ca, Py_ssize_t first) {
    // Held for the whole rendering, because str() and format() run the arguments' own code.
    zc::record::NoInstr quiet;
    py::list parts;
    for (Py_ssize_t i = first; i < ca.nargs(); ++i) parts.append(py::str(ca.arg(i)));
    for (Py_ssize_t i = 0; i < ca.nkw(); ++i)
        parts.append(tw::concat({ca.kwname(i), py::str("="), fmt(ca.kwvalue(i))}));
    return py::str(",").attr("join")(parts);
}

void init(py::handle self, py::object name) {
    // Text is taken as it stands and anything else is named by default_name, so DummyObject()
    // without a name is called "none".
    py::object value = PyUnicode_Check(name.ptr()) ? name : default_name(name);
    py::setattr(self, "name", value);
    py::setattr(self, "keys", py::dict());
    // A name such as "__main__.f" raises AssertionError. Under python -O the test is skipped, as
    // for an assert statement.
    if (!Py_OptimizeFlag && PyUnicode_Check(value.ptr()) && zc::truth(value.attr("startswith")("__main__"))) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

py::object call(const zc::CallArgs &ca) {
    if (ca.nargs() < 1) throw py::type_error("__call__() missing 1 required positional argument: 'self'");
    py::object text = render_args(ca, 1);
    // A dummy named "np.zeros" called with (3, k=1) yields the dummy "np.zeros(3,k=1)". Rendering
    // starts at argument 1 to leave out self.
    return new_dummy(tw::concat({own_name(ca.arg(0)), py::str("("), text, py::str(")")}));
}

py::object getitem(py::object self, py::object key) {
    auto item_name = [&]() { return tw::concat({own_name(self), py::str("["), fmt(key), py::str("]")}); };
    // An unhashable key cannot be stored in keys, so each read with one makes a new dummy; a
    // hashable key gives the same dummy every time until it is overwritten.
    if (!zc::record::hashable(key)) return new_dummy(item_name());
    py::object keys = self.attr("keys");
    PyObject *hit = PyObject_GetItem(keys.ptr(), key.ptr());
    if (hit) return py::reinterpret_steal<py::object>(hit);
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    py::object limit = tw::global("DummyObject").attr("max_keys");
    // With max_keys at 5, five keys can be created by reading and a sixth new one raises KeyError.
    // This also ends an endless run of integer reads: d[0] to d[4] succeed and d[5] fails.
    int full = PyObject_RichCompareBool(py::int_(py::len(keys)).ptr(), limit.ptr(), Py_GE);
    if (full < 0) throw py::error_already_set();
    if (full) {
        py::object msg = tw::concat({py::str("too many keys: keys="), fmt(keys), py::str(", key="), fmt(key)});
        PyErr_SetObject(PyExc_KeyError, msg.ptr());
        throw py::error_already_set();
    }
    py::object d = new_dummy(item_name());
    // Storing through the attribute lets a subclass's __setitem__ see the new entry. The next read
    // of the key finds it in keys.
    self.attr("__setitem__")(key, d);
    return d;
}

// An explicit store is not held to max_keys, but its key counts towards the limit that getitem
// tests.
void setitem(py::handle self, py::handle key, py::handle value) { zc::setitem(self.attr("keys"), key, value); }

py::object getattr(py::handle self, py::handle name) {
    // The one name refused on a fully built dummy, so hasattr(d, "dtype") is False while other
    // missing names produce a dummy.
    if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "dtype") == 0)
        throw py::attribute_error("no such attribute found");
    PyObject *own = tw::own_attr(self, "name");
    // Copying and unpickling can create an instance without __init__ and probe it for optional
    // methods; AttributeError tells them that the method is absent.
    if (!own) {  // made without its constructor
        PyErr_SetObject(PyExc_AttributeError, name.ptr());
        throw py::error_already_set();
    }
    // The result is not stored, so reading d.a twice gives two distinct dummies with the same
    // name.
    return new_dummy(tw::concat({own, py::str("."), name}));
}

py::object repr(py::handle self) { return tw::concat({py::str("DummyObject("), own_name(self), py::str(")")}); }
py::object str(py::handle self) { return own_name(self); }
// Serves both __int__ and __len__, so int(d) and len(d) are 1.
py::object one_int(py::handle) { return py::int_(1); }
py::object one_float(py::handle) { return py::float_(1.0); }
// The format spec is ignored: format(d, ">10") gives the bare name without padding.
py::object format(py::handle self, py::handle) { return own_name(self); }

// An operator: DummyObject("<name>.__op__")(other).
py::object op(py::handle opname, py::handle self, py::handle other) {
    // For a dummy "a", opname "__add__" and other 3, the first dummy is "a.__add__" and calling it
    // gives "a.__add__(3)". A comparison therefore yields a dummy as well, not a bool.
    py::object d = new_dummy(tw::concat({own_name(self), py::str("."), opname}));
    return d(other);
}

}  // namespace

py::object make_dummy(py::handle name) { return new_dummy(name); }

void register_dummy(py::module_ &m) {
    py::dict ns;
    // A class attribute that getitem reads from the class, so setting max_keys on one instance
    // does not change its limit.
    ns["max_keys"] = 5;
    native.def(ns, "DummyObject.__init__", {"self", "name=None"}, &init);
    native.def(ns, "DummyObject.__call__", {"self", "*args", "**kwargs"}, &call);
    native.def(ns, "DummyObject.__getitem__", {"self", "key"}, &getitem);
    native.def(ns, "DummyObject.__setitem__", {"self", "key", "value"}, &setitem);
    native.def(ns, "DummyObject.__getattr__", {"self", "name"}, &getattr);
    native.def(ns, "DummyObject.__repr__", {"self"}, &repr);
    native.def(ns, "DummyObject.__str__", {"self"}, &str);
    native.def(ns, "DummyObject.__int__", {"self"}, &one_int);
    native.def(ns, "DummyObject.__float__", {"self"}, &one_float);
    native.def(ns, "DummyObject.__len__", {"self"}, &one_int);
    native.def(ns, "DummyObject.__format__", {"self", "format_spec"}, &format);
    py::object cls = zc::make_class("DummyObject", tw::kModule,
                                    py::make_tuple(py::reinterpret_borrow<py::object>(
                                        reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                    ns);
    m.attr("DummyObject") = cls;

    // Operator methods, attached after the class exists so that it keeps the
    // identity hash although it defines __eq__.
    for (const char *name : tw::kOperatorNames) {
        py::str opname = py::str("__") + py::str(name) + py::str("__");
        py::setattr(cls, opname, native.closure("local.<locals>.f", {"self", "other"}, opname, &op));
    }
}

}  // namespace tape
