// DummyObject: the failure-absorbing stand-in whose every use yields another
// dummy named after the expression.
#include "wrap_common.hpp"

namespace tape {

namespace {

using zc::CallArgs;
const char *const kModule = "zut_instr.tape";

py::object arg(const CallArgs &ca, Py_ssize_t i) { return py::reinterpret_borrow<py::object>(ca.arg(i)); }

py::object cat(py::handle a, py::handle b) {
    PyObject *r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object fmt(py::handle v) {
    PyObject *r = PyObject_Format(v.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The dummy's name, read from its instance dict (never through __getattr__,
// so an instance made without its constructor cannot recurse).
py::object own_name(py::handle self) {
    PyObject **dp = _PyObject_GetDictPtr(self.ptr());
    PyObject *v = (dp && *dp) ? PyDict_GetItemString(*dp, "name") : nullptr;
    if (!v) return self.attr("name");
    return py::reinterpret_borrow<py::object>(v);
}

bool hashable(py::handle key) {
    if (PyObject_Hash(key.ptr()) != -1) return true;
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        return false;
    }
    throw py::error_already_set();
}

py::object new_dummy(py::handle name) { return wr::global("DummyObject")(name); }

// "a,b,k=v": str() of each positional argument, format() of each keyword value.
py::object render_args(const CallArgs &ca, Py_ssize_t first) {
    NoInstr quiet;
    py::list parts;
    for (Py_ssize_t i = first; i < ca.nargs(); ++i) parts.append(py::str(ca.arg(i)));
    for (Py_ssize_t i = 0; i < ca.nkw(); ++i)
        parts.append(cat(cat(py::handle(ca.kwname(i)), py::str("=")), fmt(ca.kwvalue(i))));
    return py::str(",").attr("join")(parts);
}

py::object method(const char *qualname, zc::FunctionBody body) {
    return zc::make_function(std::move(body), qualname, kModule);
}

void need_self(const CallArgs &ca, Py_ssize_t n, const char *name) {
    if (ca.nargs() != n || ca.nkw()) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given", name, n, ca.nargs());
        throw py::error_already_set();
    }
}

}  // namespace

py::object make_dummy(py::handle name) { return new_dummy(name); }

void init_dummy(py::module_ &m) {
    py::dict ns;
    ns["max_keys"] = 5;
    ns["__init__"] = method("DummyObject.__init__", [](const CallArgs &ca) {
        static const Params p{"__init__", {"self", "name"}, 1};
        PyObject *a[2];
        wr::parse(p, ca, a);
        py::handle self = a[0];
        py::object name = a[1] ? py::reinterpret_borrow<py::object>(a[1]) : py::none();
        py::object value = PyUnicode_Check(name.ptr()) ? name : default_name(name);
        py::setattr(self, "name", value);
        py::setattr(self, "keys", py::dict());
        if (!Py_OptimizeFlag && PyUnicode_Check(value.ptr()) &&
            PyObject_IsTrue(value.attr("startswith")("__main__").ptr()))
        {
            PyErr_SetNone(PyExc_AssertionError);
            throw py::error_already_set();
        }
        return py::none();
    });
    ns["__call__"] = method("DummyObject.__call__", [](const CallArgs &ca) {
        if (ca.nargs() < 1) throw py::type_error("__call__() missing 1 required positional argument: 'self'");
        py::object text = render_args(ca, 1);
        return new_dummy(cat(cat(cat(own_name(ca.arg(0)), py::str("(")), text), py::str(")")));
    });
    ns["__getitem__"] = method("DummyObject.__getitem__", [](const CallArgs &ca) -> py::object {
        need_self(ca, 2, "__getitem__");
        py::object self = arg(ca, 0), key = arg(ca, 1);
        auto item_name = [&]() { return cat(cat(cat(own_name(self), py::str("[")), fmt(key)), py::str("]")); };
        if (!hashable(key)) return new_dummy(item_name());
        py::object keys = self.attr("keys");
        PyObject *hit = PyObject_GetItem(keys.ptr(), key.ptr());
        if (hit) return py::reinterpret_steal<py::object>(hit);
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        PyErr_Clear();
        py::object limit = wr::global("DummyObject").attr("max_keys");
        int full = PyObject_RichCompareBool(py::int_(py::len(keys)).ptr(), limit.ptr(), Py_GE);
        if (full < 0) throw py::error_already_set();
        if (full) {
            py::object msg = cat(cat(cat(py::str("too many keys: keys="), fmt(keys)), py::str(", key=")), fmt(key));
            PyErr_SetObject(PyExc_KeyError, msg.ptr());
            throw py::error_already_set();
        }
        py::object d = new_dummy(item_name());
        self.attr("__setitem__")(key, d);
        return d;
    });
    ns["__setitem__"] = method("DummyObject.__setitem__", [](const CallArgs &ca) {
        need_self(ca, 3, "__setitem__");
        arg(ca, 0).attr("keys")[arg(ca, 1)] = arg(ca, 2);
        return py::none();
    });
    ns["__getattr__"] = method("DummyObject.__getattr__", [](const CallArgs &ca) {
        need_self(ca, 2, "__getattr__");
        py::object name = arg(ca, 1);
        if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "dtype") == 0)
            throw py::attribute_error("no such attribute found");
        PyObject **dp = _PyObject_GetDictPtr(ca.arg(0));
        PyObject *own = (dp && *dp) ? PyDict_GetItemString(*dp, "name") : nullptr;
        if (!own) {  // made without its constructor
            PyErr_SetObject(PyExc_AttributeError, name.ptr());
            throw py::error_already_set();
        }
        return new_dummy(cat(cat(py::handle(own), py::str(".")), name));
    });
    ns["__repr__"] = method("DummyObject.__repr__", [](const CallArgs &ca) {
        need_self(ca, 1, "__repr__");
        return cat(cat(py::str("DummyObject("), own_name(ca.arg(0))), py::str(")"));
    });
    ns["__str__"] = method("DummyObject.__str__", [](const CallArgs &ca) {
        need_self(ca, 1, "__str__");
        return own_name(ca.arg(0));
    });
    ns["__int__"] = method("DummyObject.__int__", [](const CallArgs &ca) {
        need_self(ca, 1, "__int__");
        return py::object(py::int_(1));
    });
    ns["__float__"] = method("DummyObject.__float__", [](const CallArgs &ca) {
        need_self(ca, 1, "__float__");
        return py::object(py::float_(1.0));
    });
    ns["__len__"] = method("DummyObject.__len__", [](const CallArgs &ca) {
        need_self(ca, 1, "__len__");
        return py::object(py::int_(1));
    });
    ns["__format__"] = method("DummyObject.__format__", [](const CallArgs &ca) {
        need_self(ca, 2, "__format__");
        return own_name(ca.arg(0));
    });
    py::object cls = zc::make_class("DummyObject", kModule, py::make_tuple(py::reinterpret_borrow<py::object>(
                                                                 reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                    ns);
    m.attr("DummyObject") = cls;

    // Operator methods, attached after the class exists so that it keeps the
    // identity hash although it defines __eq__.
    for (const char *op : wr::kOperatorNames) {
        py::str opname = py::str("__") + py::str(op) + py::str("__");
        py::object f = zc::make_function(
            [opname](const CallArgs &ca) {
                need_self(ca, 2, "f");
                py::object d = new_dummy(cat(cat(own_name(ca.arg(0)), py::str(".")), opname));
                return d(arg(ca, 1));
            },
            "local.<locals>.f", kModule);
        py::setattr(cls, opname, f);
    }
}

}  // namespace tape
