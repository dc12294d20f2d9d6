// Exception dumps: the "onexception in <caller>: <repr>" line, and under
// ZUT_DEBUG the traceback, written to the trace outputs (never to a trace).
#include "fastcall.hpp"

namespace tape {

Handling::Handling(py::handle exc) {
    PyErr_GetExcInfo(&type_, &value_, &tb_);
    PyObject *tb = PyExceptionInstance_Check(exc.ptr()) ? PyException_GetTraceback(exc.ptr()) : nullptr;
    Py_INCREF(Py_TYPE(exc.ptr()));
    Py_INCREF(exc.ptr());
    PyErr_SetExcInfo(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr(), tb);
}

Handling::~Handling() { PyErr_SetExcInfo(type_, value_, tb_); }

void dump_exception(py::handle exc, py::handle caller) {
    NoInstr guard;
    py::object name = steal(PyObject_Format(caller.ptr(), py::str("").ptr()));
    py::object text = steal(PyUnicode_FromFormat("onexception in %U: %R", name.ptr(), exc.ptr()));
    write(text);
    int debug = PyObject_IsTrue(setting("ZUT_DEBUG").ptr());
    if (debug < 0) rethrow();
    if (!debug) return;
    static PyObject *k_traceback = intern("traceback");
    py::object msg = steal(PyObject_CallMethod(global(k_traceback), "format_exc", nullptr));
    msg = msg.attr("strip")().attr("replace")("\n", "\n  :");
    write(py::str("  :") + msg);
}

void dump_exception(py::handle exc, const char *caller) { dump_exception(exc, py::str(caller)); }

namespace {

// Called from Python code, the caller is the function of the calling frame.
py::object dump_exception_body(PyObject **a) {
    PyFrameObject *frame = PyEval_GetFrame();
    py::object caller = frame ? borrow(frame->f_code->co_name) : py::str("<module>");
    dump_exception(a[0], caller);
    return py::none();
}
TAPE_FUNCTION(dump_exception, "(exc)", "Reports a failure that the caller absorbs on the trace outputs.", 1, {"exc"}, 1)

}  // namespace

void init_exceptions(py::module_ &m) { def_function(m, &dump_exception_def); }

}  // namespace tape
