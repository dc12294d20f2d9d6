// zut_import: replaces the interpreter's import function; every module object
// an import returns is handed once to the registered import actions.
#include "native.hpp"
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;  // this module's dict (kept for the process)

// Interned names of the module globals read on every import (kept for the process).
PyObject *k_orig_import = nullptr, *k_imported_modules = nullptr, *k_import_actions = nullptr;

PyObject *borrowed_global(PyObject *key) {
    PyObject *v = PyDict_GetItemWithError(g_dict, key);
    if (!v && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    return v;
}

// Hands `m` to every action in order (walking the live list, so an action
// appended meanwhile runs too); returns the object to hand out, a new reference.
PyObject *run_actions(PyObject *m) {
    PyObject *actions = borrowed_global(k_import_actions);
    if (!actions) return nullptr;
    Py_INCREF(m);
    Py_INCREF(actions);
    for (Py_ssize_t i = 0; i < PySequence_Size(actions); ++i) {
        PyObject *action = PySequence_GetItem(actions, i);
        if (!action) goto fail;
        PyObject *r = PyObject_CallOneArg(action, m);
        Py_DECREF(action);
        if (!r) goto fail;
        if (r == Py_None) {
            Py_DECREF(r);
            try {
                py::object logging = zc::global(g_dict, "logging");
                logging.attr("warn")(
                    py::str("the original module will be used because the import action returns None: ") +
                    py::str(py::handle(m)));
            } catch (py::error_already_set &e) {
                e.restore();
                goto fail;
            }
        } else {
            Py_SETREF(m, r);
        }
    }
    if (PyErr_Occurred()) goto fail;  // PySequence_Size failed
    Py_DECREF(actions);
    return m;
fail:
    Py_DECREF(actions);
    Py_DECREF(m);
    return nullptr;
}

PyObject *zut_import(PyObject *, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
    PyObject *orig = borrowed_global(k_orig_import);
    if (!orig) return nullptr;
    py::object orig_held = zc::borrow(orig);  // the import may rebind _orig_import
    PyObject *res = PyObject_Vectorcall(orig, args, PyVectorcall_NARGS(nargsf), kwnames);
    if (!res) return nullptr;
    // Held for the rest of the call: a cache that is not a plain dict, and
    // the import actions, run code that may rebind _imported_modules.  The
    // module goes into the cache it was looked up in.
    PyObject *cache = borrowed_global(k_imported_modules);
    py::object cache_held = zc::borrow(cache);
    PyObject *key = cache ? PyLong_FromVoidPtr(res) : nullptr;
    if (!key) {
        Py_DECREF(res);
        return nullptr;
    }
    PyObject *known = nullptr;
    if (PyDict_CheckExact(cache)) {
        known = PyDict_GetItemWithError(cache, key);
        Py_XINCREF(known);
    } else if (!(known = PyObject_GetItem(cache, key)) && PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
    }
    if (known || PyErr_Occurred()) {
        Py_DECREF(key);
        Py_DECREF(res);
        return known;
    }
    PyObject *m = run_actions(res);
    Py_DECREF(res);
    if (m && PyObject_SetItem(cache, key, m) < 0) Py_CLEAR(m);
    Py_DECREF(key);
    return m;
}

py::object import_hook(const zc::CallArgs &args) {
    return zc::steal(zut_import(nullptr, args.args, args.nargsf, args.kwnames));
}

}  // namespace

ZUT_MODULE(zut_import, m) {
    g_dict = zc::kept_module_dict(m);
    k_orig_import = PyUnicode_InternFromString("_orig_import");
    k_imported_modules = PyUnicode_InternFromString("_imported_modules");
    k_import_actions = PyUnicode_InternFromString("_import_actions");
    m.attr("logging") = zc::import_sibling("zut_logging");
    py::object builtins = zc::import("builtins");
    m.attr("builtins") = builtins;
    m.attr("_orig_import") = builtins.attr("__import__");
    m.attr("_imported_modules") = py::dict();
    m.attr("_import_actions") = py::list();

    // The arguments go to the interpreter's own import function as they came.
    py::object hook = zc::Natives("zut_instr.zut_import")(
        "zut_import", {"name", "globals=None", "locals=None", "fromlist=()", "level=0"}, &import_hook,
        "The interpreter's import function, followed by the registered import actions.");
    m.attr("zut_import") = hook;
    builtins.attr("__import__") = hook;
    zc::remember_place(hook, builtins, py::str("__import__"));  // it pickles as the import function

    m.def("add_action", [](py::object action) { zc::global(g_dict, "_import_actions").attr("append")(action); },
          py::arg("action"));
    m.def("remove_action", [](py::object action) { zc::global(g_dict, "_import_actions").attr("remove")(action); },
          py::arg("action"));
}
