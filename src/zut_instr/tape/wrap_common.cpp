// Helpers shared by the call-wrapping, dummy and proxy sources of tape.
#include "wrap_common.hpp"

namespace tape {
namespace wr {

namespace {
PyObject *g_logger = nullptr;       // the logger whose _cache g_level_cache is (borrowed)
PyObject *g_level_cache = nullptr;  // that logger's level cache dict (borrowed)
PyObject *g_debug_level = nullptr;  // the int 10, kept for the process

PyObject *g_logging_dict = nullptr;  // zut_logging's module dict (modules live for the process)

// The module is looked up on the first call only. The dict is borrowed, which is enough because
// the module that owns it is never released.
PyObject *logging_dict() {
    if (!g_logging_dict) {
        static PyObject *k = intern("logging");
        g_logging_dict = PyModule_GetDict(tape::global(k));
    }
    return g_logging_dict;
}
}  // namespace

py::object global(const char *name) { return borrow(tape::global(intern(name))); }

// Overload for callers that keep an interned key in a static variable, which spares them creating
// the string on each call. A missing setting or a failing truth test raises instead of counting as
// false.
bool setting_true(PyObject *interned_name) {
    static PyObject *k_config = intern("zut_config");
    PyObject *v = check(PyObject_GetAttr(tape::global(k_config), interned_name));
    int t = PyObject_IsTrue(v);
    Py_DECREF(v);
    if (t < 0) rethrow();
    return t;
}

bool setting_true(const char *name) {
    int t = PyObject_IsTrue(setting(name).ptr());
    if (t < 0) rethrow();
    return t;
}

// If set_depth throws here, the destructor does not run, so an amount that was never added is not
// subtracted. An amount of 0 touches the counter in neither place.
DepthRaise::DepthRaise(long d) : d_(d) {
    if (d_) set_depth(depth() + d_);
}

DepthRaise::~DepthRaise() {
    if (!d_) return;
    // Runs while an exception may be propagating: keep it intact.
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    try {
        // Subtracts its own amount instead of restoring a saved value, so other changes made to
        // the counter in the meantime are kept.
        set_depth(depth() - d_);
    } catch (py::error_already_set &e) {
        // An exception leaving a destructor would terminate the process, so a failure is only
        // reported.
        e.discard_as_unraisable("restoring depth_wrap");
    }
    PyErr_Restore(t, v, tb);
}

bool debug_enabled() {
    // Fast path: neither zut_logging's dict nor the logger's level cache has
    // changed since the last answer (dict version tags change on every write).
    static uint64_t seen_logging_version = 0, seen_cache_version = 0;
    static bool seen_answer = false;
    PyObject *ld = logging_dict();
    uint64_t lv = reinterpret_cast<PyDictObject *>(ld)->ma_version_tag;
    // The answer is reused only when a level cache is known and both version tags match. Rebinding
    // logger in the module changes the first tag, and clearing or filling the level cache changes
    // the second.
    if (g_level_cache && lv == seen_logging_version &&
        reinterpret_cast<PyDictObject *>(g_level_cache)->ma_version_tag == seen_cache_version)
        return seen_answer;

    static PyObject *k_logger = intern("logger");
    static PyObject *k_cache = intern("_cache");
    PyObject *lg = PyDict_GetItemWithError(ld, k_logger);
    if (!lg) {
        if (PyErr_Occurred()) rethrow();
        return false;
    }
    if (!g_debug_level) g_debug_level = check(PyLong_FromLong(10));
    // A different logger object makes the borrowed cache pointer meaningless, so it is reset
    // before the new logger's dict is examined.
    if (lg != g_logger) {
        // The standard logger caches isEnabledFor() per level in its _cache
        // dict, which it clears (never replaces) when levels change.
        g_logger = lg;
        g_level_cache = nullptr;
        PyObject **dictptr = _PyObject_GetDictPtr(lg);
        if (dictptr && *dictptr) {
            PyObject *c = PyDict_GetItemWithError(*dictptr, k_cache);
            if (c && PyDict_CheckExact(c)) g_level_cache = c;
            // A logger without a usable _cache is not an error. g_level_cache stays null and each
            // call then asks isEnabledFor.
            PyErr_Clear();
        }
    }
    if (g_level_cache) {
        PyObject *hit = PyDict_GetItemWithError(g_level_cache, g_debug_level);
        if (hit) {
            seen_answer = hit == Py_True;
            // The tags are stored only on a hit. With a standard logger, the first call typically
            // misses and lets isEnabledFor fill the cache, the second hits and stores the tags,
            // and the third returns on the fast path.
            seen_logging_version = lv;
            seen_cache_version = reinterpret_cast<PyDictObject *>(g_level_cache)->ma_version_tag;
            return seen_answer;
        }
        if (PyErr_Occurred()) rethrow();
    }
    int on = PyObject_IsTrue(borrow(lg).attr("isEnabledFor")(10).ptr());
    if (on < 0) rethrow();
    return on;
}

void debug(const py::object &text) {
    static PyObject *k_debug = intern("debug");
    PyObject *f = PyDict_GetItemWithError(logging_dict(), k_debug);
    if (!f) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "zut_logging has no attribute 'debug'");
        rethrow();
    }
    borrow(f)(text);
}

// Returns the exception object with its traceback attached, because pybind11 may hold the
// traceback apart from the value. One that is already set on the exception is kept.
py::object caught(const py::error_already_set &e) {
    py::object exc = e.value();
    PyObject *tb = PyException_GetTraceback(exc.ptr());
    if (tb)
        Py_DECREF(tb);
    else if (e.trace() && PyException_SetTraceback(exc.ptr(), e.trace().ptr()) < 0)
        rethrow();
    return exc;
}

// Does f(*args, **kwargs) for any iterable args. Null or None kwargs means no keywords. Another
// mapping is copied into a dict first, since PyObject_Call requires a real one, and kwd keeps that
// copy alive during the call.
py::object call_star(py::handle f, py::handle args, py::handle kwargs) {
    py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(args));
    PyObject *kw = (kwargs && !kwargs.is_none()) ? kwargs.ptr() : nullptr;
    py::object kwd;
    if (kw && !PyDict_Check(kw)) {
        kwd = py::dict(py::reinterpret_borrow<py::object>(kwargs));
        kw = kwd.ptr();
    }
    return steal(PyObject_Call(f.ptr(), t.ptr(), kw));
}

// Applies str() to each piece and joins them without a separator, so callers put spaces and commas
// in themselves.
py::str strcat(std::initializer_list<py::handle> pieces) {
    py::list parts;
    for (auto p : pieces) parts.append(py::str(p));
    return py::str("").attr("join")(parts);
}

// Demands exactly n positional arguments and no keywords. If both rules are broken, the keyword
// message is the one raised.
void need_args(const zc::CallArgs &ca, Py_ssize_t n, const char *name) {
    if (ca.nargs() == n && !ca.nkw()) return;
    if (ca.nkw()) PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", name);
    else PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given", name, n, ca.nargs());
    rethrow();
}

// Adds from left to right with the + operator of the operands. A single part is returned as the
// same object, and an empty list gives a null object.
py::object concat(std::initializer_list<py::handle> parts) {
    py::object acc;
    for (auto p : parts) acc = acc ? steal(PyNumber_Add(acc.ptr(), p.ptr())) : py::reinterpret_borrow<py::object>(p);
    return acc;
}

py::object property(py::handle fget, py::handle fset) {
    return steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), fget.ptr(), fset.ptr(),
                                              nullptr));
}

void look_like(py::handle fn, py::handle wrapped) {
    PyObject *name = PyObject_GetAttrString(wrapped.ptr(), "__name__");
    if (!name) {
        // A callable without a readable __name__ keeps the default name, but errors outside
        // Exception, such as KeyboardInterrupt, still propagate.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) rethrow();
        PyErr_Clear();
    } else {
        py::object n = py::reinterpret_steal<py::object>(name);
        if (PyUnicode_Check(name) && PyObject_SetAttrString(fn.ptr(), "__name__", name) < 0) rethrow();
    }
    // inspect.signature follows __wrapped__, so the wrapper shows the signature of what it
    // replaces.
    if (PyObject_SetAttrString(fn.ptr(), "__wrapped__", wrapped.ptr()) < 0) rethrow();
}

// Looks only in the instance's own dict, so class attributes and __getattr__ are not consulted.
// The result is borrowed, and null means absent.
PyObject *own_attr(py::handle self, const char *name) {
    PyObject **dp = _PyObject_GetDictPtr(self.ptr());
    return (dp && *dp) ? PyDict_GetItemString(*dp, name) : nullptr;
}

// extern is needed because a const array at namespace scope would otherwise be local to this
// source. The six comparisons come first. From index 6 on, each operator is followed by its
// reflected form, such as add at 6 and radd at 7.
extern const char *const kOperatorNames[20] = {
    "eq", "ne", "lt", "le", "gt", "ge", "add", "radd", "mul", "rmul",
    "sub", "rsub", "div", "rdiv", "truediv", "rtruediv", "mod", "rmod", "pow", "rpow"};

}  // namespace wr
}  // namespace tape
