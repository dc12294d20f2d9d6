// Warnings silenced while record texts are made (see quiet_warnings.hpp).
#include "record/quiet_warnings.hpp"

#include "kit.hpp"

namespace zc {
namespace record {

namespace {

PyObject *g_warnings = nullptr;  // the warnings module (kept for the process)
PyObject *g_ignore_all = nullptr;  // ("ignore", None, Warning, None, 0), kept for the process

PyObject *filters_name() {
    static PyObject *k = interned("filters");
    return k;
}

// The program's filters (a new reference) after the swap; null, with the
// error pending, when the swap could not be made.
PyObject *swap_filters() {
    if (!g_warnings) {
        // The interpreter's warnings read the filters of this module whenever
        // it has been imported; importing it here makes sure they do.
        PyObject *m = PyImport_ImportModule("warnings");
        if (!m) return nullptr;
        g_ignore_all = Py_BuildValue("(sOOOi)", "ignore", Py_None, PyExc_Warning, Py_None, 0);
        if (!g_ignore_all) {
            Py_DECREF(m);
            return nullptr;
        }
        g_warnings = m;
    }
    PyObject *saved = PyObject_GetAttr(g_warnings, filters_name());
    if (!saved) return nullptr;
    // A fresh list each time: code run meanwhile may add filters to it.
    PyObject *quiet = PyList_New(1);
    if (!quiet) {
        Py_DECREF(saved);
        return nullptr;
    }
    Py_INCREF(g_ignore_all);
    PyList_SET_ITEM(quiet, 0, g_ignore_all);
    int rc = PyObject_SetAttr(g_warnings, filters_name(), quiet);
    Py_DECREF(quiet);
    if (rc < 0) {
        Py_DECREF(saved);
        return nullptr;
    }
    return saved;
}

}  // namespace

QuietWarnings::QuietWarnings() {
    saved_ = swap_filters();
    // Filters that cannot be swapped are left as they are: the text is made
    // all the same, and an interrupt goes on.
    if (!saved_) absorb_exception();
}

QuietWarnings::~QuietWarnings() {
    if (!saved_) return;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    if (PyObject_SetAttr(g_warnings, filters_name(), saved_) < 0) PyErr_WriteUnraisable(g_warnings);
    Py_DECREF(saved_);
    PyErr_Restore(t, v, tb);
}

}  // namespace record
}  // namespace zc
