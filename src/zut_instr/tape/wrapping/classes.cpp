// wrap_class: one prefixed, empty subclass per library class, on which
// recording wrappers are installed afterwards.
#include "wrap_common.hpp"

namespace tape {

namespace {

// A class already in _orig_to_wrapper comes back as the same subclass, so the prefix of a later
// call has no effect.
py::object wrap_class(py::object orig_class, py::object prefix) {
    py::object o2w = tw::global("_orig_to_wrapper");
    PyObject *known = PyObject_GetItem(o2w.ptr(), orig_class.ptr());
    if (known) return py::reinterpret_steal<py::object>(known);
    // Only a KeyError means "not wrapped yet"; an unhashable orig_class raises TypeError, which
    // goes to the caller.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    if (!zc::truth(prefix)) prefix = py::str("");

    py::dict ns;
    ns["__module__"] = "zut_instr.tape";
    ns["__qualname__"] = "wrap_class.<locals>._class";
    // Calling the class's own metaclass, not plain type, keeps a custom metaclass in force on the
    // subclass.
    py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(orig_class.ptr())));
    py::object cls = meta(py::str("_class"), py::make_tuple(orig_class), ns);

    // With prefix "x_", class B of module a becomes "x_B" in module "x_a".
    auto prefixed = [&](const char *attr) { return zc::steal(PyNumber_Add(prefix.ptr(), orig_class.attr(attr).ptr())); };
    cls.attr("__name__") = prefixed("__name__");
    cls.attr("__qualname__") = prefixed("__qualname__");
    cls.attr("__module__") = prefixed("__module__");
    zc::setitem(o2w, orig_class, cls);
    zc::setitem(tw::global("_wrapper_to_orig"), cls, orig_class);
    return cls;
}

}  // namespace

void register_classes(py::module_ &m) {
    m.attr("_orig_to_wrapper") = py::dict();
    m.attr("_wrapper_to_orig") = py::dict();
    native.def(m, "wrap_class", {"orig_class", "prefix=None"}, &wrap_class);
}

}  // namespace tape
