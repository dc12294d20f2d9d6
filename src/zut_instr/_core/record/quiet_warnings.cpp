// Warnings silenced while record texts are made (see quiet_warnings.hpp).
#include "record/quiet_warnings.hpp"

#include "kit.hpp"

#include <vector>

namespace zc {
namespace record {

namespace {

// Scopes running on this thread.
thread_local long t_quiet = 0;

// Scopes running on all threads, and the filters lists the entry was put
// into (new references); both guarded by the GIL.
long g_active = 0;
std::vector<PyObject *> g_lists;

PyObject *g_warnings = nullptr;  // the warnings module (kept for the process)
PyObject *g_entry = nullptr;     // ("ignore", <matcher>, Warning, None, 0), kept for the process

// The message pattern of the entry: the warnings machinery calls
// pattern.match(text) and takes the entry when the answer is true.
PyObject *matcher_match(PyObject *, PyObject *) { return PyBool_FromLong(t_quiet > 0); }

// What the entry shows of itself, also as its pattern's text.  Code that
// reads the program's filters (entry[1].pattern, .flags) finds what a
// compiled message pattern offers; a filter made anew from that text matches
// no message a program writes, as this entry matches none outside record
// texts.
constexpr const char *kDescription = "<warnings of zut_instr record texts>";

PyObject *matcher_repr(PyObject *) { return PyUnicode_FromString(kDescription); }
PyObject *matcher_pattern(PyObject *, void *) { return PyUnicode_FromString(kDescription); }
// The flags of the warnings module's own message patterns: IGNORECASE, and
// UNICODE as every text pattern has.
PyObject *matcher_flags(PyObject *, void *) { return PyLong_FromLong(2 | 32); }
PyObject *matcher_groups(PyObject *, void *) { return PyLong_FromLong(0); }
PyObject *matcher_groupindex(PyObject *, void *) {
    PyObject *empty = PyDict_New();
    if (!empty) return nullptr;
    PyObject *view = PyDictProxy_New(empty);
    Py_DECREF(empty);
    return view;
}

PyMethodDef matcher_methods[] = {
    {"match", reinterpret_cast<PyCFunction>(matcher_match), METH_O,
     "True on a thread that is making a record text."},
    {"search", reinterpret_cast<PyCFunction>(matcher_match), METH_O,
     "True on a thread that is making a record text."},
    {"fullmatch", reinterpret_cast<PyCFunction>(matcher_match), METH_O,
     "True on a thread that is making a record text."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef matcher_getset[] = {
    {"pattern", matcher_pattern, nullptr, "The text the entry shows as its message pattern.", nullptr},
    {"flags", matcher_flags, nullptr, "The flags of a warnings message pattern.", nullptr},
    {"groups", matcher_groups, nullptr, "No groups.", nullptr},
    {"groupindex", matcher_groupindex, nullptr, "No named groups.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot matcher_slots[] = {{Py_tp_methods, matcher_methods},
                               {Py_tp_getset, matcher_getset},
                               {Py_tp_repr, reinterpret_cast<void *>(matcher_repr)},
                               {0, nullptr}};
PyType_Spec matcher_spec = {"zut_instr.RecordTextWarnings", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, matcher_slots};

// Drops a pending error while the entry is taken out (a destructor's work,
// which must not throw): an interrupt is reported as unraisable instead.
void drop_error() {
    if (PyErr_ExceptionMatches(PyExc_Exception))
        PyErr_Clear();
    else
        PyErr_WriteUnraisable(nullptr);
}

PyObject *filters_name() {
    static PyObject *k = interned("filters");
    return k;
}

bool set_up() {
    if (g_entry) return true;
    // The interpreter's warnings read the filters of this module whenever it
    // has been imported; importing it here makes sure they do.
    PyObject *m = PyImport_ImportModule("warnings");
    if (!m) return false;
    PyObject *type = PyType_FromSpec(&matcher_spec);
    PyObject *matcher = type ? PyObject_CallNoArgs(type) : nullptr;
    Py_XDECREF(type);
    PyObject *entry = matcher ? Py_BuildValue("(sOOOi)", "ignore", matcher, PyExc_Warning, Py_None, 0) : nullptr;
    Py_XDECREF(matcher);
    if (!entry) {
        Py_DECREF(m);
        return false;
    }
    g_warnings = m;
    g_entry = entry;
    return true;
}

// Puts the entry first in the program's current filters list, unless it
// stands there already (another scope put it there).
void put_first() {
    PyObject *filters = PyObject_GetAttr(g_warnings, filters_name());
    if (!filters) {
        absorb_exception();
        return;
    }
    // Filters that are no list are left alone: the warnings machinery refuses them anyway.
    if (PyList_Check(filters) && (PyList_GET_SIZE(filters) == 0 || PyList_GET_ITEM(filters, 0) != g_entry)) {
        if (PyList_Insert(filters, 0, g_entry) < 0) {
            absorb_exception();
        } else {
            g_lists.push_back(filters);
            return;  // the reference moves to g_lists
        }
    }
    Py_DECREF(filters);
}

void remove_from(PyObject *list) {
    if (!PyList_Check(list)) return;
    for (Py_ssize_t i = PyList_GET_SIZE(list) - 1; i >= 0; --i) {
        if (i < PyList_GET_SIZE(list) && PyList_GET_ITEM(list, i) == g_entry && PyList_SetSlice(list, i, i + 1, nullptr) < 0)
            drop_error();
    }
}

// Takes the entry out of every list it was put into, and out of the current
// list (a copy that warnings.catch_warnings on another thread made of a list
// holding it).
void remove_everywhere() {
    std::vector<PyObject *> lists;
    lists.swap(g_lists);
    for (PyObject *l : lists) {
        remove_from(l);
        Py_DECREF(l);
    }
    if (PyObject *filters = PyObject_GetAttr(g_warnings, filters_name())) {
        remove_from(filters);
        Py_DECREF(filters);
    } else {
        drop_error();
    }
}

// A scope ends: the last one running takes the entry out.
void leave() {
    --t_quiet;
    if (--g_active > 0 || !g_entry) return;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    remove_everywhere();
    PyErr_Restore(t, v, tb);
}

}  // namespace

QuietWarnings::QuietWarnings() {
    ++t_quiet;
    ++g_active;
    // Filters that cannot be set up are left as they are: the text is made
    // all the same, and an interrupt goes on.
    try {
        if (set_up())
            put_first();
        else
            absorb_exception();
    } catch (...) {
        leave();
        throw;
    }
}

QuietWarnings::~QuietWarnings() { leave(); }

}  // namespace record
}  // namespace zc
