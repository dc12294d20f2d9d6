// Trace outputs: the `output` mapping of key -> stream, add_output,
// setoutput and write.
#include "fastcall.hpp"

namespace tape {

namespace {

TAPE_INTERNED(k_output, "output")

PyObject *g_write = nullptr;
// Kept so that is_own can tell whether the module global still is this function or has been
// replaced.
PyObject *g_add_output = nullptr;

// After defaults are filled in, the type of path decides: a string is opened as a file, None
// removes the entry, and any other object is stored as the stream itself. Since a None argument is
// first replaced by ZUT_TRACE_OUTPUT, removal happens only when that setting is None too.
void add_output(py::object path, py::object key) {
    if (path.is_none()) {
        path = setting("ZUT_TRACE_OUTPUT");
        // A setting of "-" selects sys.stdout as it is at this moment; a later change of
        // sys.stdout does not alter the stored stream.
        int dash = PyObject_RichCompareBool(path.ptr(), py::str("-").ptr(), Py_EQ);
        if (dash < 0) rethrow();
        if (dash) {
            static PyObject *k_sys = intern("sys");
            path = steal(PyObject_GetAttrString(global(k_sys), "stdout"));
        }
    }
    // Any false key, None among them, means the main output.
    int key_true = PyObject_IsTrue(key.ptr());
    if (key_true < 0) rethrow();
    if (!key_true) key = py::str("<main>");
    PyObject *output = global(k_output());
    if (PyUnicode_Check(path.ptr())) {
        // Mode "w+t" empties an existing file. The file is opened before the mapping is touched,
        // so a failed open leaves the earlier entry in place.
        py::object stream = zc::import("builtins").attr("open")(path, "w+t");
        if (PyObject_SetItem(output, key.ptr(), stream.ptr()) < 0) rethrow();
    } else if (path.is_none()) {
        // Checking first makes removal of a key that was not registered a no-op rather than a
        // KeyError.
        int has = PySequence_Contains(output, key.ptr());
        if (has < 0) rethrow();
        if (has && PyObject_DelItem(output, key.ptr()) < 0) rethrow();
    } else if (PyObject_SetItem(output, key.ptr(), path.ptr()) < 0) {
        rethrow();
    }
}

py::object add_output_body(PyObject **a) {
    add_output(a[0] ? borrow(a[0]) : py::none(), a[1] ? borrow(a[1]) : py::none());
    return py::none();
}
TAPE_FUNCTION(add_output, "(path=None, key=None)",
              "Registers, replaces or removes the trace output under key (\"<main>\" by default).", 2,
              {"path", "key"}, 0)

py::object setoutput_body(PyObject **a) {
    static PyObject *k_add_output = intern("add_output");
    py::object path = a[0] ? borrow(a[0]) : py::none();
    // A replacement of add_output in the module is honoured by calling it through Python;
    // otherwise the C++ function is called directly. Either way no key is given, which selects
    // "<main>".
    if (is_own(k_add_output, g_add_output))
        add_output(path, py::none());
    else
        steal(PyObject_CallOneArg(global(k_add_output), path.ptr()));
    return py::none();
}
TAPE_FUNCTION(setoutput, "(path=None)", "Sets the \"<main>\" trace output.", 1, {"path"}, 0)

void write_own(py::handle text);

// Arguments are parsed by hand because arbitrary keyword names are accepted. Keyword values follow
// the positional ones in args, so the value of keyword j is at args[nargs + j].
PyObject *write_impl(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return boundary([&]() -> py::object {
        PyObject *text = nargs >= 1 ? args[0] : nullptr;
        if (nargs > 1) {
            PyErr_Format(PyExc_TypeError, "write() takes 1 positional argument but %zd were given", nargs);
            rethrow();
        }
        py::dict kwargs;
        Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            PyObject *name = PyTuple_GET_ITEM(kwnames, j);
            // The name "text" is taken as the parameter itself and so never becomes a format
            // field.
            if (PyUnicode_CompareWithASCIIString(name, "text") == 0) {
                if (text) raise(PyExc_TypeError, "write() got multiple values for argument 'text'");
                text = args[nargs + j];
            } else if (PyDict_SetItem(kwargs.ptr(), name, args[nargs + j]) < 0) {
                rethrow();
            }
        }
        if (!text) raise(PyExc_TypeError, "write() missing 1 required positional argument: 'text'");
        // Without keywords the text is written as it stands, braces included: write("{x}") writes
        // {x}, while write("{x}", x=1) writes 1.
        if (PyDict_GET_SIZE(kwargs.ptr()) == 0) {
            write_own(text);
            return py::none();
        }
        NoInstr guard;
        // With keywords the text is a format string filled from them.
        py::object format = steal(PyObject_GetAttrString(text, "format"));
        py::object formatted = steal(PyObject_Call(format.ptr(), py::tuple().ptr(), kwargs.ptr()));
        write_own(formatted);
        return py::none();
    });
}

PyMethodDef write_def = {"write", TAPE_FASTCALL(write_impl), METH_FASTCALL | METH_KEYWORDS,
                         "write(text, **kwargs)\n--\n\nWrites text and a newline to every trace output."};

void write_own(py::handle text) {
    NoInstr guard;
    PyObject *output = global(k_output());
    py::object streams;
    if (PyDict_Check(output)) {
        // With no outputs the function returns before the line is built, so the text is not even
        // looked at.
        if (PyDict_GET_SIZE(output) == 0) return;
        streams = steal(PyDict_Values(output));  // a snapshot: a stream may change the mapping
    } else {
        streams = steal(PySequence_List(steal(PyObject_CallMethod(output, "values", nullptr)).ptr()));
        if (PyList_GET_SIZE(streams.ptr()) == 0) return;
    }
    static PyObject *newline = intern("\n");
    // Text and newline are joined first so that each stream gets the whole line in one write call.
    py::object line = steal(PyNumber_Add(text.ptr(), newline));
    static PyObject *k_write_method = intern("write");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(streams.ptr()); ++i) {
        // The reference is borrowed; the streams list keeps the object alive even if its write
        // removes it from the output mapping.
        PyObject *stream = PyList_GET_ITEM(streams.ptr(), i);
        steal(PyObject_CallMethodOneArg(stream, k_write_method, line.ptr()));
    }
}

}  // namespace

// Entry for C++ callers. If the module's write has been replaced, the line goes through the
// replacement; otherwise write_own is called without the argument parsing.
void write(py::handle text) {
    static PyObject *k_write = intern("write");
    if (!is_own(k_write, g_write)) {
        steal(PyObject_CallOneArg(global(k_write), text.ptr()));
        return;
    }
    write_own(text);
}

// Creates the empty output mapping that add_output and write_own look up by name at each use, so
// it must run before either is called.
void init_outputs(py::module_ &m) {
    m.attr("output") = py::dict();
    g_add_output = def_function(m, &add_output_def);
    def_function(m, &setoutput_def);
}

void init_write(py::module_ &m) { g_write = def_function(m, &write_def); }

}  // namespace tape
