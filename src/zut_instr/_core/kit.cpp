#include "zut_core.hpp"

#include <cstdint>
#include <unordered_map>

namespace zc {

PyObject *interned(const char *literal) {
    // Entries are kept for the process; no destructor runs at exit.
    static auto *cache = new std::unordered_map<const char *, PyObject *>();
    auto it = cache->find(literal);
    if (it != cache->end()) return it->second;
    PyObject *s = PyUnicode_InternFromString(literal);
    if (!s) throw py::error_already_set();
    (*cache)[literal] = s;
    return s;
}

void unpack_error(Py_ssize_t got, Py_ssize_t expected, UnpackText wording) {
    if (got > expected)
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
    else if (wording == UnpackText::counted)
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
    else
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", expected, got);
    throw py::error_already_set();
}

void unpack(py::handle seq, py::object *out, Py_ssize_t n, UnpackText wording) {
    PyObject *p = seq.ptr();
    if (PyTuple_CheckExact(p) || PyList_CheckExact(p)) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(p);
        if (size != n) unpack_error(size, n, wording);
        for (Py_ssize_t i = 0; i < n; ++i) out[i] = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(p, i));
        return;
    }
    PyObject *raw = PyObject_GetIter(p);
    if (!raw) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(p)->tp_name);
        }
        throw py::error_already_set();
    }
    py::object it = py::reinterpret_steal<py::object>(raw);
    for (Py_ssize_t i = 0; i < n; ++i) {
        out[i] = next_of(it);
        if (!out[i]) unpack_error(i, n, wording);
    }
    if (next_of(it)) unpack_error(n + 1, n, wording);
}

py::object get_or_none(py::handle mapping, py::handle key) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject *v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v) return py::reinterpret_borrow<py::object>(v);
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return attr_of(mapping, "get")(key);
}

// ---- debug check ------------------------------------------------------------

namespace {

uint64_t tag_of(PyObject *dict) { return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag; }

// The state under which the last answer was given.  Dict version tags come
// from one counter that advances on every change of every dict (and on each
// new dict), so an unchanged tag of the same dict means unchanged contents.
// The module is held, so its address names it while it is remembered; while
// its dict is unchanged that dict still holds the logger, whose dict holds
// the level cache.
struct DebugAnswer {
    bool valid = false;
    bool answer = false;
    PyObject *module = nullptr;  // owned (so that its address names it while remembered)
    uint64_t module_tag = 0;
    PyObject *logger = nullptr;
    PyObject *logger_dict = nullptr;
    uint64_t logger_tag = 0;
    PyTypeObject *logger_type = nullptr;
    unsigned int type_tag = 0;
    PyObject *level_cache = nullptr;
    uint64_t cache_tag = 0;
};
DebugAnswer g_debug;

PyObject *instance_dict(PyObject *o) {
    PyObject **dp = _PyObject_GetDictPtr(o);
    return (dp && *dp && PyDict_CheckExact(*dp)) ? *dp : nullptr;
}

bool still_valid(PyObject *module) {
    const DebugAnswer &a = g_debug;
    // The same module with an unchanged dict still holds the same logger.
    if (!a.valid || module != a.module || tag_of(PyModule_GetDict(module)) != a.module_tag) return false;
    PyObject *lg = a.logger;
    if (Py_TYPE(lg) != a.logger_type || !(a.logger_type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ||
        a.logger_type->tp_version_tag != a.type_tag)
        return false;
    PyObject *ld = instance_dict(lg);
    return ld == a.logger_dict && tag_of(ld) == a.logger_tag && tag_of(a.level_cache) == a.cache_tag;
}

// The standard logger's isEnabledFor (borrowed from logging.Logger, which
// lives for the process), or null when it cannot be found.
PyObject *standard_is_enabled_for() {
    static PyObject *found = [] {
        PyObject *logging = PyImport_GetModule(interned("logging"));
        if (!logging) {
            PyErr_Clear();
            return static_cast<PyObject *>(nullptr);
        }
        PyObject *cls = PyObject_GetAttrString(logging, "Logger");
        Py_DECREF(logging);
        if (!cls || !PyType_Check(cls)) {
            PyErr_Clear();
            Py_XDECREF(cls);
            return static_cast<PyObject *>(nullptr);
        }
        PyObject *f = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls), interned("isEnabledFor"));
        Py_XINCREF(f);  // kept for the process
        Py_DECREF(cls);
        return f;
    }();
    return found;
}

// Remembers the state of a standard logger after it answered, so that the
// next checks can reuse the answer while nothing it depends on has changed:
// the logger's own attributes (level, disabled), its class, and its level
// cache, which the logging module clears on every level change anywhere and
// on logging.disable().
void remember(PyObject *module, PyObject *lg, bool answer) {
    g_debug.valid = false;
    if (!PyModule_CheckExact(module)) return;
    PyTypeObject *t = Py_TYPE(lg);
    PyObject *std_fn = standard_is_enabled_for();
    if (!std_fn || _PyType_Lookup(t, interned("isEnabledFor")) != std_fn) return;
    if (!(t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return;
    PyObject *ld = instance_dict(lg);
    if (!ld) return;
    PyObject *cache = PyDict_GetItemWithError(ld, interned("_cache"));
    if (!cache && PyErr_Occurred()) throw py::error_already_set();
    if (!cache || !PyDict_CheckExact(cache)) return;
    PyObject *md = PyModule_GetDict(module);
    PyObject *bound = PyDict_GetItemWithError(md, interned("logger"));
    if (!bound && PyErr_Occurred()) throw py::error_already_set();
    if (bound != lg) return;
    Py_INCREF(module);
    PyObject *previous = g_debug.module;
    g_debug = DebugAnswer{true, answer, module, tag_of(md), lg, ld, tag_of(ld), t, t->tp_version_tag, cache, tag_of(cache)};
    Py_XDECREF(previous);
}

// getattr(o, name), or a null object when there is no such attribute.
py::object attr_if_any(PyObject *o, const char *literal) {
    PyObject *v = PyObject_GetAttr(o, interned(literal));
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    return py::reinterpret_steal<py::object>(v);
}

}  // namespace

bool debug_enabled(py::handle logging_module) {
    PyObject *module = logging_module.ptr();
    if (still_valid(module)) return g_debug.answer;
    py::object logger = attr_if_any(module, "logger");
    if (!logger) return true;
    py::object check = attr_if_any(logger.ptr(), "isEnabledFor");
    if (!check) return true;
    static PyObject *debug_level = PyLong_FromLong(10);  // kept for the process
    bool answer = truth(steal(PyObject_CallOneArg(check.ptr(), debug_level)));
    remember(module, logger.ptr(), answer);
    return answer;
}

bool debug_enabled() {
    static PyObject *name = interned("zut_instr.zut_logging");  // kept for the process
    PyObject *m = PyImport_GetModule(name);
    if (!m) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return debug_enabled(import("zut_instr.zut_logging"));
    }
    py::object module = py::reinterpret_steal<py::object>(m);
    return debug_enabled(module);
}

// ---- overridable functions --------------------------------------------------

void Overridable::bind(py::handle module, const char *name, py::handle fn) {
    if (PyObject_SetAttrString(module.ptr(), name, fn.ptr()) < 0) throw py::error_already_set();
    keep(PyModule_GetDict(module.ptr()), name);
}

void Overridable::keep(PyObject *dict, const char *name) {
    PyObject *key = PyUnicode_InternFromString(name);
    if (!key) throw py::error_already_set();
    PyObject *fn = PyDict_GetItemWithError(dict, key);
    if (!fn) {
        Py_DECREF(key);
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    Py_INCREF(fn);
    Py_XSETREF(own_, fn);
    Py_XSETREF(name_, key);
    dict_ = dict;
}

PyObject *Overridable::current() const {
    PyObject *v = PyDict_GetItemWithError(dict_, name_);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name_);
        throw py::error_already_set();
    }
    return v;
}

PyObject *Overridable::rebound() const {
    if (!dict_) return nullptr;  // not bound yet: the own road
    PyObject *v = current();
    return v == own_ ? nullptr : v;
}

bool uses_own_method(py::handle self, PyObject *name, PyObject *own) {
    PyObject **dp = _PyObject_GetDictPtr(self.ptr());
    if (dp && *dp) {
        int has = PyDict_Contains(*dp, name);
        if (has < 0) throw py::error_already_set();
        if (has) return false;
    }
    return _PyType_Lookup(Py_TYPE(self.ptr()), name) == own;
}

}  // namespace zc
