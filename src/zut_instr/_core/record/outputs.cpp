// Trace outputs (see outputs.hpp).
#include "record/outputs.hpp"

#include "record/encode.hpp"
#include "record/guard.hpp"
#include "record/rebindable.hpp"

namespace zc {
namespace record {

namespace {

// A snapshot of the outputs' streams (a stream may change the mapping), or a
// null object when there is none.
py::object streams() {
    PyObject *output = global(names().output);
    if (PyDict_Check(output)) {
        if (PyDict_GET_SIZE(output) == 0) return py::object();
        return steal(PyDict_Values(output));
    }
    static PyObject *k_values = interned("values");
    py::object all = steal(PySequence_List(steal(PyObject_CallMethodNoArgs(output, k_values)).ptr()));
    if (PyList_GET_SIZE(all.ptr()) == 0) return py::object();
    return all;
}

// `line` with every character that the stream's encoding cannot write turned
// into a backslash escape (a euro sign into backslash-u20ac, the undecodable
// byte 0xe9 of a file name into backslash-udce9); ASCII escapes when the
// stream names no usable encoding.
py::object escaped_for(PyObject *stream, PyObject *line) {
    py::object encoding = getattr_or_none(stream, "encoding");
    if (PyUnicode_Check(encoding.ptr())) {
        const char *name = PyUnicode_AsUTF8(encoding.ptr());
        PyObject *bytes = name ? PyUnicode_AsEncodedString(line, name, "backslashreplace") : nullptr;
        PyObject *text = bytes ? PyUnicode_Decode(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes), name, "strict")
                               : nullptr;
        Py_XDECREF(bytes);
        if (text) return steal(text);
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();  // an encoding the codecs do not know (or that cannot go back)
    }
    py::object bytes = steal(PyUnicode_AsEncodedString(line, "ascii", "backslashreplace"));
    return steal(PyUnicode_DecodeASCII(PyBytes_AS_STRING(bytes.ptr()), PyBytes_GET_SIZE(bytes.ptr()), "strict"));
}

// Stops writing to a stream whose write raised `error` (an Exception): its
// output leaves the mapping and the package logger warns once, naming the
// output and the error.  The program's calls go on, and so does recording
// everywhere else.
void drop_failed(PyObject *stream, const py::error_already_set &error) {
    py::object key;
    // Held: the key's hash and comparisons run code, which may rebind tape.output.
    py::object output = global_object(names().output);
    py::object items = steal(PySequence_List(steal(PyMapping_Items(output.ptr())).ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        PyObject *pair = PyList_GET_ITEM(items.ptr(), i);
        if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2 && PyTuple_GET_ITEM(pair, 1) == stream) {
            key = borrow(PyTuple_GET_ITEM(pair, 0));
            if (PyObject_DelItem(output.ptr(), key.ptr()) < 0) throw py::error_already_set();
            break;
        }
    }
    py::object text = steal(PyUnicode_FromFormat("trace output %U (%U) failed and is no longer written: %U",
                                                 repr_for_record(key ? key : py::none()).ptr(),
                                                 repr_for_record(stream).ptr(), repr_for_record(error.value()).ptr()));
    static PyObject *k_logging = interned("logging"), *k_warning = interned("warning");
    PyObject *r = PyObject_CallMethodOneArg(global(k_logging), k_warning, text.ptr());
    if (r) {
        Py_DECREF(r);
    } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
        PyErr_Clear();  // a logger that fails does not fail the program's call either
    } else {
        throw py::error_already_set();
    }
}

// stream.write(line).  A line the stream's encoding cannot take (a file name
// that is not UTF-8, a non-ASCII label under an ASCII locale) is written again
// with escapes; a stream that still fails is dropped.  Exceptions outside the
// Exception family (KeyboardInterrupt, SystemExit) pass through.
void write_line(PyObject *stream, PyObject *line) {
    static PyObject *k_write = interned("write");
    PyObject *r = PyObject_CallMethodOneArg(stream, k_write, line);
    if (!r && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError) && PyUnicode_Check(line) &&
        !PyUnicode_IS_ASCII(line)) {
        PyErr_Clear();
        py::object escaped = escaped_for(stream, line);
        r = PyObject_CallMethodOneArg(stream, k_write, escaped.ptr());
    }
    if (r) {
        Py_DECREF(r);
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    py::error_already_set error;
    drop_failed(stream, error);
}

// A path other than a text: bytes, or an object with __fspath__ (pathlib).
bool is_path_like(PyObject *path) {
    if (PyBytes_Check(path)) return true;
    static PyObject *k_fspath = interned("__fspath__");
    return _PyType_Lookup(Py_TYPE(path), k_fspath) != nullptr;
}

// Whether the object has a callable `write`.
bool writable(PyObject *stream) { return PyCallable_Check(getattr_or_none(stream, "write").ptr()); }

}  // namespace

void write_own(py::handle text, py::handle kwargs) {
    NoInstr guard;
    py::object line_text = py::reinterpret_borrow<py::object>(text);
    if (kwargs && PyDict_GET_SIZE(kwargs.ptr()) > 0) {
        // With keywords the text is a format string filled from them.
        static PyObject *k_format = interned("format");
        py::object format = attr_of(text, k_format);
        py::object empty = steal(PyTuple_New(0));
        line_text = steal(PyObject_Call(format.ptr(), empty.ptr(), kwargs.ptr()));
    }
    py::object all = streams();
    if (!all) return;
    static PyObject *newline = interned("\n");
    py::object line = steal(PyNumber_Add(line_text.ptr(), newline));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.ptr()); ++i) {
        py::object stream = borrow(PyList_GET_ITEM(all.ptr(), i));
        write_line(stream.ptr(), line.ptr());
    }
}

void write(py::handle text) {
    if (rebindable::call_if_rebound(rebindable::write, text)) return;
    write_own(text);
}

void add_output_own(py::object path, py::object key) {
    if (path.is_none()) {
        path = setting("ZUT_TRACE_OUTPUT");
        static PyObject *dash = interned("-");
        int is_dash = PyObject_RichCompareBool(path.ptr(), dash, Py_EQ);
        if (is_dash < 0) throw py::error_already_set();
        if (is_dash) path = attr_of(global("sys"), "stdout");
    }
    if (!truth(key)) key = py::str("<main>");
    // The mapping is read where it is changed, after the code the path or the
    // stream runs (which may rebind tape.output), and held while the key's
    // hash and comparisons run.
    if (path.is_none()) {
        py::object output = global_object(names().output);
        if (contains(output, key) && PyObject_DelItem(output.ptr(), key.ptr()) < 0) throw py::error_already_set();
    } else if (!PyUnicode_Check(path.ptr()) && writable(path.ptr())) {
        setitem(global_object(names().output), key, path);
    } else if (PyUnicode_Check(path.ptr()) || is_path_like(path.ptr())) {
        py::object stream = attr_of(import("builtins"), "open")(path, "w+t");
        setitem(global_object(names().output), key, stream);
    } else {
        PyErr_Format(PyExc_TypeError, "add_output() takes a file path or a stream with a write() method, not %.200s",
                     Py_TYPE(path.ptr())->tp_name);
        throw py::error_already_set();
    }
}

void set_main_output(py::object path) {
    if (rebindable::call_if_rebound(rebindable::add_output, path)) return;
    add_output_own(path, py::none());
}

void flush_outputs() {
    PyObject *out = PyDict_GetItemWithError(state(), names().output);
    if (!out) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;
    }
    if (!PyDict_Check(out)) return;
    py::object all = steal(PyDict_Values(out));
    static PyObject *k_flush = interned("flush");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.ptr()); ++i) {
        PyObject *r = PyObject_CallMethodNoArgs(PyList_GET_ITEM(all.ptr(), i), k_flush);
        if (r) {
            Py_DECREF(r);
        } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
            PyErr_Clear();  // a stream that cannot flush keeps its lines
        } else {
            throw py::error_already_set();
        }
    }
}

bool has_output() {
    PyObject *out = PyDict_GetItemWithError(state(), names().output);
    if (!out) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    return truth(out);
}

}  // namespace record
}  // namespace zc
