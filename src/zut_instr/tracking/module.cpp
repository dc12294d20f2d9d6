// tracking: the entry module of the tracking mode.  It presets ten settings for
// tracking a program on its real data, then takes every public name of
// zut_tracking, so the whole tracking API is reached through this one module.
#include "zut_core.hpp"

namespace {
namespace py = pybind11;

// Real data read whole, failures not absorbed, no column-name inference.  The
// seventh entry names no setting of zut_config: assigning it adds the
// attribute, and nothing reads it.
const std::pair<const char *, bool> presets[] = {
    {"ZUT_PANDAS_REDEFINE_OP", true},     {"ZUT_NUMPY_REDEFINE_OP", true}, {"ZUT_RECOVER_EXCEPTION", false},
    {"ZUT_USE_ACTUAL_DATA", true},        {"ZUT_USE_ONLY_DUMMY_DF", false}, {"ZUT_COLUMN_INFERENCE", false},
    {"ZUT_USE_REPR_ENCODING", false},     {"ZUT_TRACK_COLUMNS_FROM_CSV", true}, {"ZUT_CSV_FILE_LOOKUP", false},
    {"ZUT_IGNORE_PC", false},
};

// The global `name` of the module: its namespace first, then the builtins.
py::object lookup_global(py::handle globals, const char *name) {
    PyObject *v = PyDict_GetItemString(globals.ptr(), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    py::object builtins = zc::import("builtins");
    PyObject *b = PyObject_GetAttrString(builtins.ptr(), name);
    if (b) return py::reinterpret_steal<py::object>(b);
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
}

// from .zut_tracking import *
void import_star(py::module_ &m) {
    py::object globals = m.attr("__dict__");
    py::list fromlist;
    fromlist.append(py::str("*"));
    py::object source = zc::steal(PyImport_ImportModuleLevelObject(py::str("zut_tracking").ptr(), globals.ptr(),
                                                                   py::dict().ptr(), fromlist.ptr(), 1));
    py::list names;
    PyObject *all = PyObject_GetAttrString(source.ptr(), "__all__");
    if (all) {
        names = py::reinterpret_steal<py::list>(PySequence_List(all));
        Py_DECREF(all);
        if (!names) throw py::error_already_set();
    } else {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        PyObject *dict = PyObject_GetAttrString(source.ptr(), "__dict__");
        if (!dict) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            PyErr_SetString(PyExc_ImportError, "from-import-* object has no __dict__ and no __all__");
            throw py::error_already_set();
        }
        py::object d = py::reinterpret_steal<py::object>(dict);
        for (py::handle key : d) {
            if (PyUnicode_Check(key.ptr()) && PyUnicode_GET_LENGTH(key.ptr()) > 0 &&
                PyUnicode_READ_CHAR(key.ptr(), 0) == '_')
                continue;
            names.append(key);
        }
    }
    // Every value is read before any is bound.
    py::dict taken;
    for (py::handle name : names) taken[name] = zc::steal(PyObject_GetAttr(source.ptr(), name.ptr()));
    for (auto item : taken)
        if (PyObject_SetAttr(m.ptr(), item.first.ptr(), item.second.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

ZUT_MODULE(tracking, m) {
    m.attr("__doc__") = py::str(
        "\nTracking method calls and extracting expressions\n\nNote: the zut_instr package must be installed to use "
        "this file.\n");
    py::object globals = m.attr("__dict__");
    m.attr("zut_config") = zc::from_package_import(globals, "zut_config");
    for (const auto &preset : presets)
        lookup_global(globals, "zut_config").attr(preset.first) = py::bool_(preset.second);
    import_star(m);
}
