// What the column registry and the script hooks need of the rest of tape:
// module globals, settings, the guard, diagnostic lines and substitutes.
#include "hooks.hpp"

#include "record/encode.hpp"
#include "record/exceptions.hpp"
#include "record/outputs.hpp"
#include "record/state.hpp"

namespace tape {
namespace hk {

py::object g(const char *name) { return zc::record::global_object(zc::interned(name)); }

py::object module(const char *name) {
    PyObject *mod = PyImport_GetModule(py::str(name).ptr());
    if (mod) return py::reinterpret_steal<py::object>(mod);
    if (PyErr_Occurred()) throw py::error_already_set();
    return zc::import(name);
}

bool setting_true(const char *name) { return zc::record::setting_true(name); }


void raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// ---- diagnostic lines
bool has_output() { return zc::record::has_output(); }

std::string text(py::handle v) {
    // Whatever a value runs to print itself is no step of the script.
    Quiet quiet;
    PyObject *s = zc::record::native_format(v.ptr());
    if (!s && PyErr_Occurred()) throw py::error_already_set();
    if (!s) s = PyObject_Format(v.ptr(), nullptr);
    if (!s) {
        zc::absorb_exception();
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

void write_line(const std::string &line) { zc::record::write(py::str(line)); }

void debug(const std::string &msg) {
    Quiet quiet;
    module("zut_instr.zut_logging").attr("debug")(py::str(msg));
}

void dump_exception(const py::error_already_set &e, const char *caller) {
    // The failure is the one being handled while its line (and, under
    // ZUT_DEBUG, its traceback) is written.
    zc::record::dump_exception(e, caller);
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

}  // namespace hk
}  // namespace tape
