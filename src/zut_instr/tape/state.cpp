// Module state access, the imports of the start-up, and the fast-call
// argument rules shared by the recording functions.
#include "fastcall.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tape {

// The reference is never given back, which lets callers store the pointer in a static.
PyObject *intern(const char *text) {
    PyObject *s = PyUnicode_InternFromString(text);
    if (!s) rethrow();
    return s;  // kept for the life of the process
}

// The result is borrowed from the module dict. A caller that runs Python code while using it must
// take its own reference, as that code may rebind the name.
PyObject *global(PyObject *key) {
    PyObject *v = PyDict_GetItemWithError(g_dict, key);
    if (!v) {
        // A null without an error means the key is absent; an error from the lookup itself is
        // passed on unchanged.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
        rethrow();
    }
    return v;
}

// The dict takes its own reference, so the value may be a temporary of the caller.
void set_global(PyObject *key, PyObject *value) {
    if (PyDict_SetItem(g_dict, key, value) < 0) rethrow();
}

bool hashable(py::handle obj) {
    // CPython reserves -1 for failure, so no object has it as a valid hash.
    if (PyObject_Hash(obj.ptr()) != -1) return true;
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        return false;
    }
    throw py::error_already_set();
}

// Compares identity, not equality. A missing name is no error here: it reads as null and differs
// from any real own object.
bool is_own(PyObject *key, PyObject *own) {
    PyObject *v = PyDict_GetItemWithError(g_dict, key);
    if (!v && PyErr_Occurred()) rethrow();
    return v == own;
}

py::object setting(const char *name) {
    static PyObject *k_config = intern("zut_config");
    // Callers pass literals: their interned texts are kept by address.
    static auto *keys = new std::vector<std::pair<const char *, PyObject *>>();
    PyObject *key = nullptr;
    // Compares addresses, not texts. Equal literals at two addresses merely get two entries with
    // the same key, but a reused buffer would be answered with the key of its earlier text.
    for (auto &entry : *keys)
        if (entry.first == name) key = entry.second;
    if (!key) {
        key = intern(name);
        keys->emplace_back(name, key);
    }
    // Both the global and the attribute are read at each call, so a changed setting is seen at
    // once.
    return steal(PyObject_GetAttr(global(k_config), key));
}

[[noreturn]] void raise(PyObject *type, const char *msg) {
    PyErr_SetString(type, msg);
    throw py::error_already_set();
}

[[noreturn]] void rethrow() {
    // error_already_set needs a pending Python error to capture, so a failure that set none gets a
    // SystemError first.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw py::error_already_set();
}

// Fills out, which must have room for one pointer per parameter, with borrowed references. A
// parameter that was not given stays null, and applying its default is left to the caller.
void parse_args(const Params &p, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(p.names.size());
    // Null marks "not given"; the duplicate and missing checks below both depend on it.
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = nullptr;
    if (nargs > n) {
        if (p.nrequired == n)
            PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", p.fname, n,
                         n == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError, "%s() takes from %d to %zd positional arguments but %zd were given",
                         p.fname, p.nrequired, n, nargs);
        rethrow();
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, j);
            Py_ssize_t found = -1;
            Py_ssize_t i = 0;
            for (const char *name : p.names) {
                // Positional-only names are not matched by keyword, but i still advances past them
                // so that it stays the index into out.
                if (i >= p.npos_only && PyUnicode_CompareWithASCIIString(key, name) == 0) {
                    found = i;
                    break;
                }
                ++i;
            }
            if (found < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", p.fname, key);
                rethrow();
            }
            // Already filled by position or by an earlier keyword: push(t, r, i=r) is refused
            // because the second position has filled i.
            if (out[found]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", p.fname, key);
                rethrow();
            }
            // Keyword values follow the positional ones in args: with two positional arguments the
            // first keyword's value is args[2].
            out[found] = args[nargs + j];
        }
    }
    Py_ssize_t i = 0;
    for (const char *name : p.names) {
        // Required parameters come first in the table, so the scan can stop at the first optional
        // one. Only the first missing name is reported.
        if (i >= p.nrequired) break;
        if (!out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: '%s'", p.fname, name);
            rethrow();
        }
        ++i;
    }
}

// The function object keeps a pointer to def, so def must outlive it.
PyObject *def_function(py::module_ &m, PyMethodDef *def) {
    PyObject *f = PyCFunction_NewEx(def, nullptr, PyDict_GetItemString(g_dict, "__name__"));
    if (!f) rethrow();
    if (PyModule_AddObject(m.ptr(), def->ml_name, f) < 0) {
        // PyModule_AddObject takes over the reference only when it succeeds.
        Py_DECREF(f);
        rethrow();
    }
    Py_INCREF(f);  // the package keeps its own functions to recognise them later
    return f;
}

// Built-in functions do not bind self when read from an instance; the instance-method wrapper
// makes them do so. The target is a class or the namespace dict of a class still to be made.
PyObject *def_method(py::handle target, PyMethodDef *def) {
    py::object f = steal(PyCFunction_NewEx(def, nullptr, PyDict_GetItemString(g_dict, "__name__")));
    PyObject *meth = PyInstanceMethod_New(f.ptr());
    if (!meth) rethrow();
    // Both setters add their own reference, unlike PyModule_AddObject, so meth is still owned here
    // afterwards.
    int rc = PyDict_Check(target.ptr()) ? PyDict_SetItemString(target.ptr(), def->ml_name, meth)
                                        : PyObject_SetAttrString(target.ptr(), def->ml_name, meth);
    if (rc < 0) {
        Py_DECREF(meth);
        rethrow();
    }
    return meth;  // the reference made here is kept for the process
}

namespace {

// Weak reference callback: self is the cache dict.  The caller holds no
// reference to the weak reference, so one is held while it is removed.
PyObject *evict_impl(PyObject *dict, PyObject *wr) {
    Py_INCREF(wr);
    int has = PyDict_Contains(dict, wr);
    // A key that is already gone counts as success. A dead weak reference keeps its stored hash
    // and equals only itself, so no other entry can be removed.
    int rc = has < 0 || (has && PyDict_DelItem(dict, wr) < 0) ? -1 : 0;
    Py_DECREF(wr);
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}
PyMethodDef evict_def = {"_evict", evict_impl, METH_O, nullptr};

}  // namespace

WeakCache::WeakCache() {
    dict_ = PyDict_New();
    if (!dict_) rethrow();
    // The callback gets the dict as its self, which is how eviction finds the cache without a
    // pointer to the WeakCache.
    evict_ = PyCFunction_NewEx(&evict_def, dict_, nullptr);
    if (!evict_) rethrow();
}

// Returns a borrowed entry, or null when there is none. The object must be hashable and allow weak
// references. Live references compare by their objects, so equal objects share an entry.
PyObject *WeakCache::get(PyObject *obj) const {
    // A weak reference without callback to a live object is equal to the key.
    py::object probe = steal(PyWeakref_NewRef(obj, nullptr));
    PyObject *entry = PyDict_GetItemWithError(dict_, probe.ptr());
    if (!entry && PyErr_Occurred()) rethrow();
    return entry;
}

void WeakCache::set(PyObject *obj, PyObject *entry) {
    py::object probe = steal(PyWeakref_NewRef(obj, nullptr));
    int has = PyDict_Contains(dict_, probe.ptr());
    // Assigning to an existing dict key keeps the old key. If that key belonged to another, equal
    // object, that object's death would evict the new entry, so the old pair is removed first.
    if (has < 0 || (has && PyDict_DelItem(dict_, probe.ptr()) < 0)) rethrow();
    // The stored key carries the callback; the dict's reference keeps it alive, without which the
    // callback would not fire.
    py::object key = steal(PyWeakref_NewRef(obj, evict_));
    if (PyDict_SetItem(dict_, key.ptr(), entry) < 0) rethrow();
}

// Binds the modules as globals that other steps read by name, so this must run before them:
// creating a Trace, for one, needs zut_config.
void init_imports(py::module_ &m) {
    for (const char *name : {"os", "json", "sys", "itertools", "inspect", "types", "timeout_decorator", "weakref",
                             "traceback", "re"})
        m.attr(name) = zc::import(name);
    // The global named logging is the sibling zut_logging, not the standard module.
    m.attr("logging") = zc::import_sibling("zut_logging");
    m.attr("zut_config") = zc::import_sibling("zut_config");
    m.attr("lambda_src") = zc::import_sibling("lambda_src").attr("lambda_src");
    m.attr("np") = zc::import("numpy");
    m.attr("pd") = zc::import("pandas");
}

}  // namespace tape
