// The recording core's state: tape's module dict (see state.hpp).
#include "record/state.hpp"

namespace zc {
namespace record {

namespace {
PyObject *g_dict = nullptr;  // tape's module dict (borrowed: the module lives for the process)
}  // namespace

void attach(PyObject *tape_dict) { g_dict = tape_dict; }

PyObject *state() {
    if (!g_dict) {
        // tape's start-up attaches its dict before anything else runs.
        import_sibling("tape");
        if (!g_dict) throw std::runtime_error("tape did not attach the recording core");
    }
    return g_dict;
}

PyObject *global(PyObject *key) {
    PyObject *v = PyDict_GetItemWithError(state(), key);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
        throw py::error_already_set();
    }
    return v;
}

PyObject *global(const char *literal) { return global(interned(literal)); }

void set_global(PyObject *key, PyObject *value) {
    if (PyDict_SetItem(state(), key, value) < 0) throw py::error_already_set();
}

py::object setting(const char *literal) {
    static PyObject *k_config = interned("zut_config");
    return attr_of(global(k_config), interned(literal));
}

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
    return zc::debug_enabled(global(k_logging));
}

void debug(py::handle text) {
    static PyObject *k_logging = interned("logging"), *k_debug = interned("debug");
    steal(PyObject_CallMethodOneArg(global(k_logging), k_debug, text.ptr()));
}

}  // namespace record
}  // namespace zc
