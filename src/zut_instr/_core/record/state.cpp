// The recording core's state: tape's module dict (see state.hpp).
//
// Every recorded call reads and writes a handful of tape's globals (the
// guard, the counter, the settings module, the logging module) and a few
// settings.  Reads are answered from a small snapshot while the dict is
// unchanged, which its version tag tells: the interpreter gives a dict a new
// tag on every change, from one counter for all dicts.  The core's own writes
// of int values (the guard and the counter) keep the snapshot, updated.
#include "record/state.hpp"

namespace zc {
namespace record {

namespace {

PyObject *g_dict = nullptr;  // tape's module dict (borrowed: tape keeps it for the process)

uint64_t tag_of(PyObject *dict) { return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag; }

// Values read from one dict while its tag is `tag` (borrowed: the unchanged
// dict holds them).
struct Snapshot {
    static constexpr int kSlots = 8;
    PyObject *dict = nullptr;
    uint64_t tag = 0;
    int n = 0;
    PyObject *keys[kSlots];
    PyObject *values[kSlots];

    PyObject *find(PyObject *d, PyObject *key) {
        if (d != dict || tag_of(d) != tag) {
            dict = d;
            tag = tag_of(d);
            n = 0;
            return nullptr;
        }
        for (int i = 0; i < n; ++i)
            if (keys[i] == key) return values[i];
        return nullptr;
    }
    void keep(PyObject *key, PyObject *value) {
        for (int i = 0; i < n; ++i)
            if (keys[i] == key) {
                values[i] = value;
                return;
            }
        if (n < kSlots) {
            keys[n] = key;
            values[n++] = value;
        }
    }
};

Snapshot g_globals;   // tape's dict
Snapshot g_settings;  // the settings module's dict

// dict[key] (borrowed) through the snapshot; null when absent.
PyObject *lookup(Snapshot &snap, PyObject *dict, PyObject *key) {
    if (PyObject *v = snap.find(dict, key)) return v;
    PyObject *v = PyDict_GetItemWithError(dict, key);
    if (v) snap.keep(key, v);
    return v;
}

}  // namespace

void attach(PyObject *tape_dict) { g_dict = tape_dict; }

bool attached() { return g_dict != nullptr; }

const Names &names() {
    static const Names n{interned("depth_wrap"),       interned("_pc"),   interned("output"),
                         interned("_traces"),          interned("__resulting_objs"),
                         interned("__max_resulting_objs"), interned("trace"), interned("max_length"),
                         interned("pushed")};
    return n;
}

PyObject *state() {
    if (!g_dict) {
        // tape's start-up attaches its dict before anything else runs.
        import_sibling("tape");
        if (!g_dict) throw std::runtime_error("tape did not attach the recording core");
    }
    return g_dict;
}

PyObject *global(PyObject *key) {
    PyObject *v = lookup(g_globals, state(), key);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
        throw py::error_already_set();
    }
    return v;
}

PyObject *global(const char *literal) { return global(interned(literal)); }

void set_global(PyObject *key, PyObject *value) {
    PyObject *dict = state();
    // Replacing an int runs no code, so after the write the snapshot still
    // holds for every other key.
    PyObject *old = g_globals.find(dict, key);
    bool keep = old && PyLong_CheckExact(old) && PyLong_CheckExact(value);
    if (PyDict_SetItem(dict, key, value) < 0) throw py::error_already_set();
    if (keep) {
        g_globals.tag = tag_of(dict);
        g_globals.keep(key, value);
    }
}

py::object setting(PyObject *key) {
    static PyObject *k_config = interned("zut_config");
    PyObject *config = global(k_config);
    // A setting present in a plain module's dict is the attribute itself.
    if (PyModule_CheckExact(config)) {
        PyObject *dict = PyModule_GetDict(config);
        if (PyObject *v = lookup(g_settings, dict, key)) return py::reinterpret_borrow<py::object>(v);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return attr_of(config, key);
}

py::object setting(const char *literal) { return setting(interned(literal)); }

bool setting_true(PyObject *key) { return truth(setting(key)); }

bool setting_true(const char *literal) { return truth(setting(literal)); }

bool hashable(py::handle obj) {
    if (PyObject_Hash(obj.ptr()) != -1) return true;
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        return false;
    }
    throw py::error_already_set();
}

bool debug_enabled() {
    static PyObject *k_logging = interned("logging");
    // Held: the answer runs the logger's code, and the module is used after it.
    return zc::debug_enabled(global_object(k_logging));
}

void debug(py::handle text) {
    static PyObject *k_logging = interned("logging"), *k_debug = interned("debug");
    steal(PyObject_CallMethodOneArg(global(k_logging), k_debug, text.ptr()));
}

}  // namespace record
}  // namespace zc
