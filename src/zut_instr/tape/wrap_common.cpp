// Helpers shared by the call-wrapping, dummy and proxy sources of tape.
#include "wrap_common.hpp"

#include <cstring>

namespace tape {
namespace wr {

namespace {
PyObject *g_config_dict = nullptr;   // zut_config.__dict__ (modules live for the process)
PyObject *g_logging_dict = nullptr;  // zut_logging.__dict__
PyObject *g_logger = nullptr;        // the logger whose _cache g_level_cache is (borrowed)
PyObject *g_level_cache = nullptr;   // that logger's level cache dict (borrowed)
PyObject *g_debug_level = nullptr;   // the int 10

PyObject *module_dict(PyObject *&slot, const char *name) {
    if (!slot) slot = zc::import_sibling(name).attr("__dict__").ptr();
    return slot;
}

void set_depth_value(PyObject *v) {
    if (!v) throw py::error_already_set();
    int rc = PyDict_SetItem(g_dict, key("depth_wrap"), v);
    Py_DECREF(v);
    if (rc < 0) throw py::error_already_set();
}
}  // namespace

PyObject *key(const char *text) {
    // The reference is kept on purpose: the text lives for the process.
    PyObject *s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;
}

PyObject *global_ref(PyObject *name) {
    PyObject *v = PyDict_GetItemWithError(g_dict, name);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw py::error_already_set();
    }
    return v;
}

void set_global(PyObject *name, PyObject *value) {
    if (PyDict_SetItem(g_dict, name, value) < 0) throw py::error_already_set();
}

PyObject *setting(const char *name) {
    PyObject *d = module_dict(g_config_dict, "zut_config");
    PyObject *v = PyDict_GetItemWithError(d, key(name));
    if (!v) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_AttributeError, "module 'zut_instr.zut_config' has no attribute '%s'", name);
        throw py::error_already_set();
    }
    return v;
}

long depth() {
    static PyObject *k = key("depth_wrap");
    PyObject *v = global_ref(k);
    if (PyLong_CheckExact(v) || PyBool_Check(v)) {
        long d = PyLong_AsLong(v);
        if (d == -1 && PyErr_Occurred()) throw py::error_already_set();
        return d;
    }
    int gt = PyObject_RichCompareBool(v, py::int_(0).ptr(), Py_GT);
    if (gt < 0) throw py::error_already_set();
    return gt;
}

void add_depth(long delta) {
    static PyObject *k = key("depth_wrap");
    PyObject *v = global_ref(k);
    PyObject *d = PyLong_FromLong(delta);
    if (!d) throw py::error_already_set();
    PyObject *n = PyNumber_Add(v, d);
    Py_DECREF(d);
    set_depth_value(n);
}

DepthRaise::~DepthRaise() {
    if (!d_) return;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    try {
        add_depth(-d_);
    } catch (py::error_already_set &) {
        // Restoring the counter cannot fail short of a corrupted module dict.
    }
    PyErr_Restore(t, v, tb);
}

NoInstr::NoInstr() : outer_(depth() <= 0) {
    if (outer_) set_depth_value(PyLong_FromLong(1));
}

NoInstr::~NoInstr() {
    if (!outer_) return;
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    try {
        set_depth_value(PyLong_FromLong(0));
    } catch (py::error_already_set &) {
    }
    PyErr_Restore(t, v, tb);
}

bool debug_enabled() {
    static PyObject *k_logger = key("logger");
    static PyObject *k_cache = key("_cache");
    PyObject *d = module_dict(g_logging_dict, "zut_logging");
    PyObject *lg = PyDict_GetItemWithError(d, k_logger);
    if (!lg) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    if (!g_debug_level) g_debug_level = PyLong_FromLong(10);  // kept for the process
    if (lg != g_logger) {
        g_logger = lg;
        g_level_cache = nullptr;
        PyObject **dictptr = _PyObject_GetDictPtr(lg);
        if (dictptr && *dictptr) {
            PyObject *c = PyDict_GetItemWithError(*dictptr, k_cache);
            if (c && PyDict_CheckExact(c)) g_level_cache = c;
            PyErr_Clear();
        }
    }
    if (g_level_cache) {
        PyObject *hit = PyDict_GetItemWithError(g_level_cache, g_debug_level);
        if (hit) return hit == Py_True;
        PyErr_Clear();
    }
    py::object r = py::reinterpret_borrow<py::object>(lg).attr("isEnabledFor")(10);
    return PyObject_IsTrue(r.ptr()) == 1;
}

void debug(const py::object &text) {
    static PyObject *k_debug = key("debug");
    PyObject *d = module_dict(g_logging_dict, "zut_logging");
    PyObject *f = PyDict_GetItemWithError(d, k_debug);
    if (!f) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "zut_logging has no attribute 'debug'");
        throw py::error_already_set();
    }
    py::reinterpret_borrow<py::object>(f)(text);
}

Handling::Handling(const py::error_already_set &e) {
    PyErr_GetExcInfo(&t_, &v_, &tb_);
    PyObject *type = e.type().ptr(), *value = e.value().ptr(), *tb = e.trace().ptr();
    Py_XINCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(tb);
    PyErr_SetExcInfo(type, value, tb);
}

Handling::~Handling() { PyErr_SetExcInfo(t_, v_, tb_); }

py::object call_star(py::handle f, py::handle args, py::handle kwargs) {
    py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(args));
    PyObject *kw = (kwargs && !kwargs.is_none()) ? kwargs.ptr() : nullptr;
    py::object kwd;
    if (kw && !PyDict_Check(kw)) {
        kwd = py::dict(py::reinterpret_borrow<py::object>(kwargs));
        kw = kwd.ptr();
    }
    PyObject *r = PyObject_Call(f.ptr(), t.ptr(), kw);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::str strcat(std::initializer_list<py::handle> pieces) {
    py::list parts;
    for (auto p : pieces) parts.append(py::str(p));
    return py::str("").attr("join")(parts);
}

extern const char *const kOperatorNames[20] = {
    "eq", "ne", "lt", "le", "gt", "ge", "add", "radd", "mul", "rmul",
    "sub", "rsub", "div", "rdiv", "truediv", "rtruediv", "mod", "rmod", "pow", "rpow"};

std::vector<PyObject *> bind(const zc::CallArgs &ca, const char *fname, std::initializer_list<const char *> names,
                             size_t required) {
    std::vector<const char *> nm(names);
    std::vector<PyObject *> out(nm.size(), nullptr);
    Py_ssize_t n = ca.nargs();
    if ((size_t)n > nm.size()) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given", fname, nm.size(), n);
        throw py::error_already_set();
    }
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = ca.arg(i);
    for (Py_ssize_t k = 0; k < ca.nkw(); ++k) {
        const char *kw = PyUnicode_AsUTF8(ca.kwname(k));
        if (!kw) throw py::error_already_set();
        size_t j = 0;
        while (j < nm.size() && std::strcmp(nm[j], kw) != 0) ++j;
        if (j == nm.size()) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", fname, kw);
            throw py::error_already_set();
        }
        if (out[j]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, kw);
            throw py::error_already_set();
        }
        out[j] = ca.kwvalue(k);
    }
    for (size_t j = 0; j < required; ++j)
        if (!out[j]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required positional argument: '%s'", fname, nm[j]);
            throw py::error_already_set();
        }
    return out;
}

}  // namespace wr
}  // namespace tape
