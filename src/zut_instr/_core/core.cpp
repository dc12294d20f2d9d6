#include <cstring>

#include "zut_core.hpp"

namespace zc {

py::object import(const char *name) {
    py::str full(name);
    // Like importlib.import_module: import (the top-level package comes back),
    // then take the module itself from sys.modules.  (A from-list would make
    // the import machinery load every submodule a package lists in __all__.)
    PyObject *top = PyImport_ImportModuleLevelObject(full.ptr(), nullptr, nullptr, nullptr, 0);
    if (!top) throw py::error_already_set();
    Py_DECREF(top);
    PyObject *mod = PyImport_GetModule(full.ptr());
    if (!mod) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_ModuleNotFoundError, "No module named '%s'", name);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(mod);
}

py::object import_sibling(const char *name) {
    std::string full = std::string("zut_instr.") + name;
    return import(full.c_str());
}

py::object make_class(const char *name, const char *module, py::tuple bases, py::dict ns) {
    if (!ns.contains("__module__")) ns["__module__"] = py::str(module);
    if (!ns.contains("__qualname__")) ns["__qualname__"] = py::str(name);
    // type() itself picks the most derived metaclass of the bases.
    PyObject *type = reinterpret_cast<PyObject *>(&PyType_Type);
    PyObject *cls = PyObject_CallFunctionObjArgs(type, py::str(name).ptr(), bases.ptr(), ns.ptr(), nullptr);
    if (!cls) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cls);
}

py::object global(PyObject *module_dict, const char *name) {
    py::str key(name);
    PyObject *v = PyDict_GetItemWithError(module_dict, key.ptr());
    if (!v) {
        // A key that fails to compare (an interrupt meanwhile) is no missing name.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(v);
}

py::list dir(py::handle obj) {
    PyObject *names = PyObject_Dir(obj.ptr());
    if (!names) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(names);
}

py::object getattr_or_none(py::handle obj, const char *name) {
    PyObject *v = PyObject_GetAttrString(obj.ptr(), name);
    if (!v) {
        absorb_exception();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(v);
}

namespace {
// _operator.getitem, kept for the process once a pickle found the builtin there.
PyObject *item_getter = nullptr;

// Whether `f` is the builtin getitem of the _operator module, told by its C
// definition: its own name and its module's definition, which no assignment
// to a Python name changes (a mock or a function of the program's is not).
bool is_builtin_item_getter(PyObject *f) {
    if (!PyCFunction_Check(f)) return false;
    auto *c = reinterpret_cast<PyCFunctionObject *>(f);
    PyObject *owner = c->m_self;
    if (std::strcmp(c->m_ml->ml_name, "getitem") != 0 || !owner || !PyModule_Check(owner)) return false;
    PyModuleDef *def = PyModule_GetDef(owner);
    return def && def->m_name && std::strcmp(def->m_name, "_operator") == 0;
}
}  // namespace

py::object reduce_as_item(py::handle obj) {
    if (!item_getter) {
        // Taken from _operator, the module the bytes name, not from operator.
        // While the name holds anything but the builtin, nothing is kept and
        // the pickle fails as pickle's own check fails for the builtin there:
        // the bytes never name what the program or a mock put there.
        py::object f;
        try {
            f = attr_of(import("_operator"), "getitem");
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::raise_from(e, attr_of(import("pickle"), "PicklingError").ptr(),
                           "Can't pickle <built-in function getitem>: lookup of _operator.getitem failed");
            throw py::error_already_set();
        }
        if (!is_builtin_item_getter(f.ptr())) {
            PyErr_SetString(attr_of(import("pickle"), "PicklingError").ptr(),
                            "Can't pickle <built-in function getitem>: it's not the same object as _operator.getitem");
            throw py::error_already_set();
        }
        item_getter = f.release().ptr();
    }
    return py::make_tuple(py::handle(item_getter), py::make_tuple(py::make_tuple(obj), 0));
}
}  // namespace zc

namespace zc {
namespace {
// An extension module runs its body before the import system gives it
// __spec__ and __package__; a package-relative import made from the body
// would then resolve the package from __name__ with an ImportWarning.  The
// module is given its package (what the import system sets afterwards) first.
void set_package(py::handle globals) {
    static PyObject *k_package = PyUnicode_InternFromString("__package__");
    static PyObject *k_name = PyUnicode_InternFromString("__name__");
    PyObject *package = PyDict_GetItemWithError(globals.ptr(), k_package);
    if (package && package != Py_None) return;
    if (PyErr_Occurred()) throw py::error_already_set();
    PyObject *name = PyDict_GetItemWithError(globals.ptr(), k_name);
    if (!name) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;  // the import system reports a module without a name itself
    }
    py::object parts = py::reinterpret_borrow<py::object>(name).attr("rpartition")(".");
    if (PyDict_SetItem(globals.ptr(), k_package, PyTuple_GET_ITEM(parts.ptr(), 0)) < 0)
        throw py::error_already_set();
}
}  // namespace

py::object from_package_import(py::handle globals, const char *name) {
    set_package(globals);
    py::str key(name);
    py::list fromlist;
    fromlist.append(key);
    py::object package =
        steal(PyImport_ImportModuleLevelObject(py::str("").ptr(), globals.ptr(), py::dict().ptr(), fromlist.ptr(), 1));
    PyObject *value = PyObject_GetAttr(package.ptr(), key.ptr());
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name %S", key.ptr());
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(value);
}
}  // namespace zc
