// DummyObject: the failure-absorbing stand-in whose every use yields another
// dummy named after the expression.
#include "wrap_common.hpp"

namespace tape {

namespace {

using zc::CallArgs;

// Equals format(v, ""); for a dummy that runs __format__ and gives its name.
py::object fmt(py::handle v) {
    PyObject *r = PyObject_Format(v.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The dummy's name, read from its instance dict (never through __getattr__,
// so an instance made without its constructor cannot recurse).
py::object own_name(py::handle self) {
    // Without the entry, the ordinary lookup falls through to __getattr__, which finds no name
    // either and raises AttributeError.
    PyObject *v = wr::own_attr(self, "name");
    return v ? borrow(v) : self.attr("name");
}

py::object new_dummy(py::handle name) { return wr::global("DummyObject")(name); }

// "a,b,k=v": str() of each positional argument, format() of each keyword value.
py::object render_args(const CallArgs &ca, Py_ssize_t first) {
    // str() and format() run the arguments' own code, so the guard is held until the text is
    // joined.
    NoInstr quiet;
    py::list parts;
    for (Py_ssize_t i = first; i < ca.nargs(); ++i) parts.append(py::str(ca.arg(i)));
    for (Py_ssize_t i = 0; i < ca.nkw(); ++i)
        parts.append(wr::concat({ca.kwname(i), py::str("="), fmt(ca.kwvalue(i))}));
    return py::str(",").attr("join")(parts);
}

}  // namespace

py::object make_dummy(py::handle name) { return new_dummy(name); }

// The special methods must sit on the class: Python looks them up on the type for len(), int() or
// d[k] and does not ask __getattr__.
void init_dummy(py::module_ &m) {
    py::dict ns;
    // Bounds the items a dummy makes up on reading. Iterating over a dummy falls back to
    // __getitem__ with 0, 1, 2 and so on, so a fresh one fails with KeyError at index 5 instead of
    // running forever.
    ns["max_keys"] = 5;
    ns["__init__"] = wr::method("DummyObject.__init__", [](const CallArgs &ca) {
        static const Params p{"__init__", {"self", "name"}, 1};
        PyObject *a[2];
        wr::parse(p, ca, a);
        py::handle self = a[0];
        py::object name = a[1] ? py::reinterpret_borrow<py::object>(a[1]) : py::none();
        // A missing name arrives as None and, like any other non-text, is turned into a name by
        // default_name.
        py::object value = PyUnicode_Check(name.ptr()) ? name : default_name(name);
        py::setattr(self, "name", value);
        // Must be a real instance attribute: otherwise reading self.keys would reach __getattr__
        // and yield another dummy instead of a dict.
        py::setattr(self, "keys", py::dict());
        // Behaves like a Python assert: a name such as "__main__.f" raises a bare AssertionError,
        // and running with -O skips the check.
        if (!Py_OptimizeFlag && PyUnicode_Check(value.ptr()) &&
            PyObject_IsTrue(value.attr("startswith")("__main__").ptr()))
        {
            PyErr_SetNone(PyExc_AssertionError);
            throw py::error_already_set();
        }
        return py::none();
    });
    ns["__call__"] = wr::method("DummyObject.__call__", [](const CallArgs &ca) {
        if (ca.nargs() < 1) throw py::type_error("__call__() missing 1 required positional argument: 'self'");
        // Starts at 1 to leave out self. Calling a dummy named "f" with (1, k=2) gives one named
        // "f(1,k=2)".
        py::object text = render_args(ca, 1);
        return new_dummy(wr::concat({own_name(ca.arg(0)), py::str("("), text, py::str(")")}));
    });
    ns["__getitem__"] = wr::method("DummyObject.__getitem__", [](const CallArgs &ca) -> py::object {
        wr::need_args(ca, 2, "__getitem__");
        py::object self = wr::arg(ca, 0), key = wr::arg(ca, 1);
        auto item_name = [&]() { return wr::concat({own_name(self), py::str("["), fmt(key), py::str("]")}); };
        // An unhashable key, such as a list, cannot be stored, so each read makes a new dummy and
        // does not count towards max_keys.
        if (!hashable(key)) return new_dummy(item_name());
        py::object keys = self.attr("keys");
        // The lookup comes before the limit check, so stored keys stay readable when the dict is
        // full.
        PyObject *hit = PyObject_GetItem(keys.ptr(), key.ptr());
        if (hit) return py::reinterpret_steal<py::object>(hit);
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        PyErr_Clear();
        py::object limit = wr::global("DummyObject").attr("max_keys");
        // With max_keys at 5, five stored keys count as full and reading a sixth distinct key
        // raises KeyError.
        int full = PyObject_RichCompareBool(py::int_(py::len(keys)).ptr(), limit.ptr(), Py_GE);
        if (full < 0) throw py::error_already_set();
        if (full) {
            py::object msg = wr::concat({py::str("too many keys: keys="), fmt(keys), py::str(", key="), fmt(key)});
            PyErr_SetObject(PyExc_KeyError, msg.ptr());
            throw py::error_already_set();
        }
        py::object d = new_dummy(item_name());
        // Stored so that the next read of the same key returns this same object.
        self.attr("__setitem__")(key, d);
        return d;
    });
    ns["__setitem__"] = wr::method("DummyObject.__setitem__", [](const CallArgs &ca) {
        wr::need_args(ca, 3, "__setitem__");
        // No limit applies to explicit stores; they can pass max_keys, after which reading an
        // unknown key raises.
        wr::arg(ca, 0).attr("keys")[wr::arg(ca, 1)] = wr::arg(ca, 2);
        return py::none();
    });
    ns["__getattr__"] = wr::method("DummyObject.__getattr__", [](const CallArgs &ca) {
        wr::need_args(ca, 2, "__getattr__");
        py::object name = wr::arg(ca, 1);
        // Python calls __getattr__ only after normal lookup fails. Refusing "dtype" makes
        // hasattr(d, "dtype") false, unlike for other names.
        if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "dtype") == 0)
            throw py::attribute_error("no such attribute found");
        PyObject *own = wr::own_attr(ca.arg(0), "name");
        if (!own) {  // made without its constructor
            PyErr_SetObject(PyExc_AttributeError, name.ptr());
            throw py::error_already_set();
        }
        // Attribute "b" of a dummy named "a" is a new dummy named "a.b"; it is not stored, so each
        // access makes another.
        return new_dummy(wr::concat({own, py::str("."), name}));
    });
    ns["__repr__"] = wr::method("DummyObject.__repr__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__repr__");
        return wr::concat({py::str("DummyObject("), own_name(ca.arg(0)), py::str(")")});
    });
    ns["__str__"] = wr::method("DummyObject.__str__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__str__");
        return own_name(ca.arg(0));
    });
    ns["__int__"] = wr::method("DummyObject.__int__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__int__");
        return py::object(py::int_(1));
    });
    ns["__float__"] = wr::method("DummyObject.__float__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__float__");
        return py::object(py::float_(1.0));
    });
    ns["__len__"] = wr::method("DummyObject.__len__", [](const CallArgs &ca) {
        wr::need_args(ca, 1, "__len__");
        // There is no __bool__ in this namespace, so truth tests use this length and a dummy
        // counts as true.
        return py::object(py::int_(1));
    });
    ns["__format__"] = wr::method("DummyObject.__format__", [](const CallArgs &ca) {
        wr::need_args(ca, 2, "__format__");
        // The format spec is accepted but ignored, so "{:.2f}" gives the name instead of an error.
        return own_name(ca.arg(0));
    });
    py::object cls = zc::make_class("DummyObject", wr::kModule, py::make_tuple(py::reinterpret_borrow<py::object>(
                                                                 reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                    ns);
    // new_dummy finds the class under this module name at each use, so it must be bound before any
    // dummy is made.
    m.attr("DummyObject") = cls;

    // Operator methods, attached after the class exists so that it keeps the
    // identity hash although it defines __eq__.
    for (const char *op : wr::kOperatorNames) {
        py::str opname = py::str("__") + py::str(op) + py::str("__");
        py::object f = zc::make_function(
            [opname](const CallArgs &ca) {
                wr::need_args(ca, 2, "f");
                // Calling the intermediate dummy adds the operand through __call__: for "add", x +
                // 1 on a dummy named "x" gives "x.__add__(1)".
                py::object d = new_dummy(wr::concat({own_name(ca.arg(0)), py::str("."), opname}));
                return d(wr::arg(ca, 1));
            },
            "local.<locals>.f", wr::kModule);
        py::setattr(cls, opname, f);
    }
}

}  // namespace tape
