// wrap_class: one prefixed, empty subclass per library class, on which
// recording wrappers are installed afterwards.
#include "wrap_common.hpp"

namespace tape {

void init_classes(py::module_ &m) {
    m.attr("_orig_to_wrapper") = py::dict();
    m.attr("_wrapper_to_orig") = py::dict();
    m.def(
        "wrap_class",
        [](py::object orig_class, py::object prefix) -> py::object {
            // The lookup uses the class alone. After wrap_class(C, "a."), a call wrap_class(C,
            // "b.") returns the first wrapper, still named with "a.".
            py::object o2w = wr::global("_orig_to_wrapper");
            PyObject *known = PyObject_GetItem(o2w.ptr(), orig_class.ptr());
            if (known) return py::reinterpret_steal<py::object>(known);
            // Only KeyError means that the class is not wrapped yet; other lookup errors go to the
            // caller.
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
            PyErr_Clear();
            if (!PyObject_IsTrue(prefix.ptr())) prefix = py::str("");

            py::dict ns;
            ns["__module__"] = "zut_instr.tape";
            ns["__qualname__"] = "wrap_class.<locals>._class";
            // Calling the class's own metaclass keeps the wrapper the same kind of class: an
            // ABCMeta class gets an ABCMeta subclass.
            py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(orig_class.ptr())));
            py::object cls = meta(py::str("_class"), py::make_tuple(orig_class), ns);

            // With prefix "t.", a class Frame of module lib.core becomes "t.Frame" in module
            // "t.lib.core".
            auto prefixed = [&](const char *attr) {
                PyObject *r = PyNumber_Add(prefix.ptr(), orig_class.attr(attr).ptr());
                if (!r) throw py::error_already_set();
                return py::reinterpret_steal<py::object>(r);
            };
            cls.attr("__name__") = prefixed("__name__");
            cls.attr("__qualname__") = prefixed("__qualname__");
            cls.attr("__module__") = prefixed("__module__");
            // Registered only after all three names are set, so a failure above leaves no
            // half-named class for later calls to find.
            o2w[orig_class] = cls;
            wr::global("_wrapper_to_orig")[cls] = orig_class;
            return cls;
        },
        py::arg("orig_class"), py::arg("prefix") = py::none());
}

}  // namespace tape
