// Small helpers of the wrapping parts (see util.hpp).
#include "wrap/util.hpp"

namespace zc {
namespace wrap {

py::object call_star(py::handle f, py::handle args, py::handle kwargs) {
    // PyObject_Call takes only a real tuple and dict, so another sequence is converted here and
    // another mapping below.
    py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(args));
    PyObject *kw = (kwargs && !kwargs.is_none()) ? kwargs.ptr() : nullptr;
    // Declared outside the branch because kw only borrows from it and must stay valid until the
    // call returns.
    py::object kwd;
    if (kw && !PyDict_Check(kw)) {
        kwd = py::dict(py::reinterpret_borrow<py::object>(kwargs));
        kw = kwd.ptr();
    }
    return steal(PyObject_Call(f.ptr(), t.ptr(), kw));
}

py::str strcat(std::initializer_list<py::handle> pieces) {
    py::list parts;
    for (auto p : pieces) parts.append(py::str(p));
    // Joining once at the end gives an empty text for no pieces; the pieces col and 3 give col3.
    return py::str("").attr("join")(parts);
}

void same_doc(py::handle fn, py::handle wrapped) {
    static PyObject *k_doc = interned("__doc__");
    PyObject *doc = PyObject_GetAttr(wrapped.ptr(), k_doc);
    if (!doc) {
        absorb_exception();
        return;
    }
    py::object d = py::reinterpret_steal<py::object>(doc);
    // Only a failed read is tolerated; a failed write is raised.
    if (PyObject_SetAttr(fn.ptr(), k_doc, doc) < 0) throw py::error_already_set();
}

void stand_for(py::handle fn, py::handle wrapped) {
    same_doc(fn, wrapped);
    // The annotations of a function, as functools.wraps takes them (a class's
    // are those of its attributes, not of a call).
    if (!PyType_Check(wrapped.ptr())) {
        static PyObject *k_annotations = interned("__annotations__");
        PyObject *annotations = PyObject_GetAttr(wrapped.ptr(), k_annotations);
        if (!annotations) {
            absorb_exception();
        } else {
            // held releases the new reference on every way out, including the throw; annotations
            // that are not a dict are skipped.
            py::object held = steal(annotations);
            if (PyDict_Check(annotations) && PyObject_SetAttr(fn.ptr(), k_annotations, annotations) < 0)
                throw py::error_already_set();
        }
    }
    if (PyObject_SetAttrString(fn.ptr(), "__wrapped__", wrapped.ptr()) < 0) throw py::error_already_set();
}

void look_like(py::handle fn, py::handle wrapped) {
    PyObject *name = PyObject_GetAttrString(wrapped.ptr(), "__name__");
    if (!name) {
        absorb_exception();
    } else {
        py::object n = py::reinterpret_steal<py::object>(name);
        if (PyUnicode_Check(name) && PyObject_SetAttrString(fn.ptr(), "__name__", name) < 0)
            throw py::error_already_set();
    }
    stand_for(fn, wrapped);
}

namespace {

// The text attribute `name` of `obj`; null when it has none (or no text).
py::object text_attr(py::handle obj, const char *name) {
    PyObject *v = PyObject_GetAttrString(obj.ptr(), name);
    if (!v) {
        absorb_exception();
        return py::object();
    }
    py::object value = steal(v);
    return PyUnicode_Check(v) ? value : py::object();
}

}  // namespace

void stand_in_for(py::handle fn, py::handle func, py::handle owner, py::handle name) {
    look_like(fn, func);
    py::object qualname = text_attr(func, "__qualname__");
    // For a func without a text __qualname__, owner DataFrame and name to_string give
    // DataFrame.to_string. An owner that lacks one too, as a module does, leaves the wrapper's
    // own.
    if (!qualname && owner && name) {
        py::object owner_name = text_attr(owner, "__qualname__");
        if (owner_name) qualname = steal(PyUnicode_FromFormat("%U.%U", owner_name.ptr(), name.ptr()));
    }
    py::object module = text_attr(func, "__module__");
    if (!module && owner) module = text_attr(owner, "__module__");
    if (qualname && PyObject_SetAttrString(fn.ptr(), "__qualname__", qualname.ptr()) < 0) throw py::error_already_set();
    if (module && PyObject_SetAttrString(fn.ptr(), "__module__", module.ptr()) < 0) throw py::error_already_set();
}

void install(py::handle owner, py::handle name, py::handle fn) {
    // Set first, so that an owner that refuses the attribute raises before fn records a place it
    // never held.
    if (PyObject_SetAttr(owner.ptr(), name.ptr(), fn.ptr()) < 0) throw py::error_already_set();
    remember_place(fn, owner, name);
}

void replace_keeping_original(py::handle owner, py::handle name, py::handle orig, py::handle made) {
    // Built before owner is touched: a name that is not text fails here with nothing replaced. For
    // head the marker is __zut__orig__head.
    py::object marker = steal(PyNumber_Add(py::str("__zut__orig__").ptr(), name.ptr()));
    install(owner, name, made);
    // Set directly rather than through install, so the marker is not remembered as a place of
    // orig.
    if (PyObject_SetAttr(owner.ptr(), marker.ptr(), orig.ptr()) < 0) throw py::error_already_set();
}

py::object property(py::handle fget, py::handle fset) {
    // The null ends the argument list, so a null fget or fset would cut it short; an absent
    // accessor has to be passed as None.
    return steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), fget.ptr(), fset.ptr(),
                                              nullptr));
}

}  // namespace wrap
}  // namespace zc
