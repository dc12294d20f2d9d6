// What the column registry and the script hooks need of the rest of tape:
// module globals, settings, the guard, diagnostic lines and substitutes.
#include "hooks.hpp"

namespace tape {
namespace hk {

py::object g(const char *name) { return zc::global(g_dict, name); }

py::object module(const char *name) {
    PyObject *mod = PyImport_GetModule(py::str(name).ptr());
    if (mod) return py::reinterpret_steal<py::object>(mod);
    if (PyErr_Occurred()) throw py::error_already_set();
    return zc::import(name);
}

bool setting_true(const char *name) {
    py::object v = setting(name);
    int t = PyObject_IsTrue(v.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

bool is_exception(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

void raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// ---- diagnostic lines
bool has_output() {
    PyObject *out = PyDict_GetItemString(g_dict, "output");
    if (!out) return false;
    int t = PyObject_IsTrue(out);
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

std::string text(py::handle v) {
    // Whatever a value runs to print itself is no step of the script.
    Quiet quiet;
    PyObject *s = PyObject_Format(v.ptr(), nullptr);
    if (!s) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        // object.__repr__ does not call into the value.
        s = PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(v.ptr())->tp_name, v.ptr());
        if (!s) throw py::error_already_set();
    }
    py::str str = py::reinterpret_steal<py::str>(s);
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) {
        // Lone surrogates cannot go through UTF-8; keep them as escapes.
        PyErr_Clear();
        py::bytes b = py::reinterpret_steal<py::bytes>(
            PyUnicode_AsEncodedString(str.ptr(), "utf-8", "backslashreplace"));
        if (!b) throw py::error_already_set();
        return std::string(b);
    }
    return std::string(data, static_cast<size_t>(size));
}

void write_line(const std::string &line) { write(py::str(line)); }

bool debug_enabled() {
    py::object logger = zc::getattr_or_none(module("zut_instr.zut_logging"), "logger");
    if (logger.is_none()) return true;
    return py::bool_(logger.attr("isEnabledFor")(10));
}

void debug(const std::string &msg) {
    Quiet quiet;
    module("zut_instr.zut_logging").attr("debug")(py::str(msg));
}

void dump_exception(const py::error_already_set &e, const char *caller) {
    // The failure is the one being handled while its line (and, under
    // ZUT_DEBUG, its traceback) is written.
    py::object own_tb = py::reinterpret_steal<py::object>(PyException_GetTraceback(e.value().ptr()));
    if (!own_tb && e.trace() && PyTraceBack_Check(e.trace().ptr()))
        PyException_SetTraceback(e.value().ptr(), e.trace().ptr());
    Handling handling(e.value());
    tape::dump_exception(e.value(), caller);
}

// ---- substitutes
py::object substitute(py::handle value) {
    std::string name;
    if (PyUnicode_Check(value.ptr()))
        name = value.cast<std::string>();
    else
        name = g("default_name")(value).cast<std::string>();
    const std::string script = "__main__";
    if (name.compare(0, script.size(), script) == 0) name = "script" + name.substr(script.size());
    return g("dummy")(py::str(name));
}

void flush_outputs() {
    PyObject *out = PyDict_GetItemString(g_dict, "output");
    if (!out || !PyDict_Check(out)) return;
    py::list streams = py::reinterpret_borrow<py::dict>(out).attr("values")();
    for (py::handle s : streams) {
        PyObject *r = PyObject_CallMethod(s.ptr(), "flush", nullptr);
        if (r) {
            Py_DECREF(r);
        } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
            PyErr_Clear();  // a stream that cannot flush keeps its lines
        } else {
            throw py::error_already_set();
        }
    }
}

}  // namespace hk
}  // namespace tape
