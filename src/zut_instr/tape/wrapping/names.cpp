// Display names: default_name and shortname.
#include "wrap_common.hpp"

#include "record/state.hpp"

namespace tape {

namespace {

// obj.<attr>, or null when the read raises AttributeError.
py::object attr_or_null(py::handle obj, const char *attr) {
    PyObject *v = PyObject_GetAttrString(obj.ptr(), attr);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

bool given_and_true(const py::object &o) { return o && zc::truth(o); }

// A mock's own name as text ("mock" when it was made without one).
py::object mock_name(py::handle obj) {
    return py::str(py::reinterpret_borrow<py::object>(obj).attr("_extract_mock_name")());
}

py::object default_name_inner(py::handle obj) {
    if (obj.is_none()) return py::str("none");
    if (is_mock_or_proxy(obj)) {
        py::object mock_cls = tw::mock_module().attr("NonCallableMock");
        int dummy = PyObject_IsInstance(obj.ptr(), tw::global("DummyObject").ptr());
        if (dummy < 0) throw py::error_already_set();
        int mock = dummy ? 0 : PyObject_IsInstance(obj.ptr(), mock_cls.ptr());
        if (mock < 0) throw py::error_already_set();
        if (mock) return mock_name(obj);
        return obj.attr("name");
    }
    if (PyUnicode_Check(obj.ptr())) return tw::concat({py::str("'"), obj, py::str("'")});
    py::object modname = attr_or_null(obj, "__module__");
    py::object name = attr_or_null(obj, "__qualname__");
    if (!name) name = attr_or_null(obj, "__name__");
    if (given_and_true(modname) && given_and_true(name)) return tw::concat({modname, py::str("."), name});
    if (given_and_true(name)) return name;
    try {
        py::object cls = obj.attr("__class__");
        py::object cname = default_name(cls);
        if (zc::truth(cname.attr("startswith")("builtins."))) return py::repr(obj);
        return cname;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return py::repr(obj);
    }
}

// Cuts every bracketed group out of a name.  A closing bracket with no open
// partner is kept as an ordinary character; a group still open at the end is
// dropped together with everything after it.
py::object shortname(py::object name) {
    // A list of its own, walked by its real size: a list subclass given as
    // the name could say anything of its length.
    py::list chars = zc::list_copy(name);
    py::list out;
    Py_ssize_t n = PyList_GET_SIZE(chars.ptr()), start = 0, open = 0;
    auto is_any = [](PyObject *c, const char *set) {
        if (!PyUnicode_Check(c) || PyUnicode_GET_LENGTH(c) != 1) return false;
        Py_UCS4 ch = PyUnicode_READ_CHAR(c, 0);
        for (const char *p = set; *p; ++p)
            if (ch == (Py_UCS4)*p) return true;
        return false;
    };
    auto append_range = [&](Py_ssize_t a, Py_ssize_t b) {
        for (Py_ssize_t i = a; i < b; ++i) out.append(chars[i]);
    };
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject *c = PyList_GET_ITEM(chars.ptr(), j);
        if (is_any(c, "([{")) {
            if (open == 0) append_range(start, j);
            ++open;
        } else if (is_any(c, ")]}") && open > 0) {
            if (--open == 0) start = j + 1;
        }
    }
    if (open == 0) append_range(start, n);
    return py::str("").attr("join")(out);
}

}  // namespace

py::object default_name(py::handle obj) {
    if (Py_EnterRecursiveCall(" in default_name")) throw py::error_already_set();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    return default_name_inner(obj);
}

void register_names(py::module_ &m) {
    native.def(m, "default_name", {"obj"}, &default_name);
    native.def(m, "shortname", {"name"}, &shortname);
}

}  // namespace tape
