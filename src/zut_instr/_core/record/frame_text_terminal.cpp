// The terminal width pandas asks for when display.max_columns is 0.
//
// pandas' formatting modules call shutil.get_terminal_size() for every text
// of a frame; in a script (which pandas takes for a terminal) that is every
// frame a record shows.  When the function they bound is shutil's own, its
// steps run here instead, reading the same objects (the os and sys modules
// its globals name, os.environ, sys.__stdout__, os.get_terminal_size), without
// the exceptions the Python function raises and catches on every call when
// COLUMNS is unset and the output is not a terminal.  Anything unexpected in
// those objects goes back to calling the function.
#include "frame_text_impl.hpp"

#include <sys/ioctl.h>

#include <optional>

namespace zc {
namespace ft {

namespace {

PyObject *global_of(PyObject *func, const char *name) {
    return PyDict_GetItemWithError(PyFunction_GET_GLOBALS(func), interned(name));  // borrowed
}

// int(os.environ[key]) as shutil reads it: 0 when the key is missing or the
// text is no integer; nullopt when os.environ is not the plain mapping.
std::optional<long long> environ_int(PyObject *os, const char *key) {
    PyObject *env_type = PyObject_GetAttr(os, interned("_Environ"));
    if (!env_type) throw py::error_already_set();
    py::object keep_type = py::reinterpret_steal<py::object>(env_type);
    PyObject *env = PyObject_GetAttr(os, interned("environ"));
    if (!env) throw py::error_already_set();
    py::object keep_env = py::reinterpret_steal<py::object>(env);
    if (reinterpret_cast<PyObject *>(Py_TYPE(env)) != env_type) return std::nullopt;
    PyObject *data = PyObject_GetAttr(env, interned("_data"));
    if (!data) throw py::error_already_set();
    py::object keep_data = py::reinterpret_steal<py::object>(data);
    if (!PyDict_CheckExact(data)) return std::nullopt;
    py::object bkey = py::reinterpret_steal<py::object>(PyBytes_FromString(key));
    if (!bkey) throw py::error_already_set();
    PyObject *raw = PyDict_GetItemWithError(data, bkey.ptr());  // borrowed
    if (!raw) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return 0;
    }
    if (!PyBytes_Check(raw)) return std::nullopt;
    PyObject *text = PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(raw), PyBytes_GET_SIZE(raw));
    if (!text) throw py::error_already_set();
    py::object keep_text = py::reinterpret_steal<py::object>(text);
    PyObject *n = PyLong_FromUnicodeObject(text, 10);
    if (!n) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        PyErr_Clear();
        return 0;
    }
    py::object keep_n = py::reinterpret_steal<py::object>(n);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    if (overflow) return std::nullopt;
    return v;
}

// os.get_terminal_size(sys.__stdout__.fileno()).columns, or the fallback
// where shutil catches AttributeError, ValueError or OSError; nullopt when
// os.get_terminal_size is not the interpreter's own.
std::optional<long long> stdout_columns(PyObject *os, PyObject *sys, long long fallback) {
    PyObject *posix = PyDict_GetItemWithError(PyImport_GetModuleDict(), interned("posix"));  // borrowed
    if (!posix) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return std::nullopt;
    }
    PyObject *gts = PyObject_GetAttr(os, interned("get_terminal_size"));
    if (!gts) throw py::error_already_set();
    py::object keep_gts = py::reinterpret_steal<py::object>(gts);
    if (!PyCFunction_Check(gts) || PyCFunction_GET_SELF(gts) != posix) return std::nullopt;
    PyObject *out = PyObject_GetAttr(sys, interned("__stdout__"));
    if (!out) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return fallback;
    }
    py::object keep_out = py::reinterpret_steal<py::object>(out);
    PyObject *fd_obj = PyObject_CallMethodNoArgs(out, interned("fileno"));
    if (!fd_obj) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
            !PyErr_ExceptionMatches(PyExc_OSError))
            throw py::error_already_set();
        PyErr_Clear();
        return fallback;
    }
    py::object keep_fd = py::reinterpret_steal<py::object>(fd_obj);
    if (!PyLong_CheckExact(fd_obj)) return std::nullopt;
    int overflow = 0;
    long fd = PyLong_AsLongAndOverflow(fd_obj, &overflow);
    if (overflow || fd < 0 || fd > INT_MAX) return std::nullopt;
    struct winsize w;
    if (ioctl(static_cast<int>(fd), TIOCGWINSZ, &w)) return fallback;
    return static_cast<long long>(w.ws_col);
}

// shutil.get_terminal_size().columns, or nullopt where the steps meet
// something they do not expect.
std::optional<long long> shutil_columns(PyObject *func) {
    PyObject *defaults = PyFunction_GET_DEFAULTS(func);
    if (!defaults || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 1) return std::nullopt;
    PyObject *fallback = PyTuple_GET_ITEM(defaults, 0);
    if (!PyTuple_CheckExact(fallback) || PyTuple_GET_SIZE(fallback) != 2) return std::nullopt;
    PyObject *fallback_columns = PyTuple_GET_ITEM(fallback, 0);
    if (!PyLong_CheckExact(fallback_columns) || !PyLong_CheckExact(PyTuple_GET_ITEM(fallback, 1))) return std::nullopt;
    int overflow = 0;
    long long fallback_value = PyLong_AsLongLongAndOverflow(fallback_columns, &overflow);
    if (overflow) return std::nullopt;

    PyObject *os = global_of(func, "os"), *sys = os ? global_of(func, "sys") : nullptr;
    if (!os || !sys) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return std::nullopt;
    }
    std::optional<long long> columns = environ_int(os, "COLUMNS");
    std::optional<long long> lines = columns ? environ_int(os, "LINES") : std::nullopt;
    if (!columns || !lines) return std::nullopt;
    if (*columns <= 0 || *lines <= 0) {
        std::optional<long long> size = stdout_columns(os, sys, fallback_value);
        if (!size) return std::nullopt;
        if (*columns <= 0) columns = size;
    }
    return columns;
}

// Whether func is shutil's get_terminal_size (the function shutil's module holds).
bool shutil_function(PyObject *func) {
    if (!PyFunction_Check(func)) return false;
    PyObject *shutil = PyDict_GetItemWithError(PyImport_GetModuleDict(), interned("shutil"));  // borrowed
    if (!shutil) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    if (!PyModule_Check(shutil) || PyFunction_GET_GLOBALS(func) != PyModule_GetDict(shutil)) return false;
    PyObject *own = PyDict_GetItemWithError(PyModule_GetDict(shutil), interned("get_terminal_size"));
    if (!own && PyErr_Occurred()) throw py::error_already_set();
    return own == func;
}

}  // namespace

long long terminal_columns(PyObject *func) {
    if (shutil_function(func))
        if (std::optional<long long> columns = shutil_columns(func)) return *columns;
    PyObject *size = PyObject_CallNoArgs(func);
    if (!size) throw py::error_already_set();
    py::object keep = py::reinterpret_steal<py::object>(size);
    PyObject *cols = PySequence_GetItem(size, 0);
    if (!cols) throw py::error_already_set();
    py::object keep_cols = py::reinterpret_steal<py::object>(cols);
    if (!PyLong_CheckExact(cols) && !PyBool_Check(cols)) unsupported();
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(cols, &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) unsupported();
    return v;
}

}  // namespace ft
}  // namespace zc
