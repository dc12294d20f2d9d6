// Exception dumps (see exceptions.hpp).
#include "record/exceptions.hpp"

#include "record/encode.hpp"
#include "record/guard.hpp"
#include "record/outputs.hpp"

namespace zc {
namespace record {

Handling::Handling(py::handle exc) {
    PyErr_GetExcInfo(&type_, &value_, &tb_);
    PyObject *tb = PyExceptionInstance_Check(exc.ptr()) ? PyException_GetTraceback(exc.ptr()) : nullptr;
    Py_INCREF(Py_TYPE(exc.ptr()));
    Py_INCREF(exc.ptr());
    PyErr_SetExcInfo(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr(), tb);
}

Handling::~Handling() { PyErr_SetExcInfo(type_, value_, tb_); }

namespace {

// repr(exc) for the report.  The report describes a failure the caller is
// absorbing, so an exception's own failing __repr__ must not take the place of
// the failure: its text is then "<unrepresentable: ExceptionType>", as in the
// records.  Errors outside the Exception family go on.
py::object exception_text(py::handle exc) {
    PyObject *text = PyObject_Repr(exc.ptr());
    if (text) return steal(text);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    py::error_already_set e;
    return unrepresentable(e);
}

// The traceback lines written under ZUT_DEBUG, each prefixed "  :".  When the
// traceback cannot be formatted (an exception class whose module name cannot
// be read, say), the one line "  :<unrepresentable: ExceptionType>" stands for it.
py::object traceback_text() {
    try {
        py::object msg = steal(PyObject_CallMethod(global("traceback"), "format_exc", nullptr));
        msg = msg.attr("strip")().attr("replace")("\n", "\n  :");
        return py::str("  :") + msg;
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        return py::str("  :") + unrepresentable(e);
    }
}

}  // namespace

void dump_exception(py::handle exc, py::handle caller) {
    NoInstr guard;
    py::object name = steal(PyObject_Format(caller.ptr(), py::str("").ptr()));
    py::object text = exception_text(exc);
    write(steal(PyUnicode_FromFormat("onexception in %U: %U", name.ptr(), text.ptr())));
    if (!setting_true("ZUT_DEBUG")) return;
    write(traceback_text());
}

void dump_exception(py::handle exc, const char *caller) { dump_exception(exc, py::str(caller)); }

py::object caught(const py::error_already_set &e) {
    py::object exc = e.value();
    PyObject *tb = PyException_GetTraceback(exc.ptr());
    if (tb)
        Py_DECREF(tb);
    else if (e.trace() && PyTraceBack_Check(e.trace().ptr()) && PyException_SetTraceback(exc.ptr(), e.trace().ptr()) < 0)
        throw py::error_already_set();
    return exc;
}

void dump_exception(const py::error_already_set &e, const char *caller) {
    py::object exc = caught(e);
    Handling handling(exc);
    dump_exception(exc, caller);
}

}  // namespace record
}  // namespace zc
