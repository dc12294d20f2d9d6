// dump_exception, for package code written in Python.
#include "../tape.hpp"

#include "record/exceptions.hpp"

#include <frameobject.h>

namespace tape {

namespace {
// Called from Python code, the caller is the function of the calling frame.
void dump_exception(py::handle exc) {
    PyFrameObject *frame = PyEval_GetFrame();
    py::object caller = frame ? py::reinterpret_borrow<py::object>(frame->f_code->co_name) : py::str("<module>");
    zc::record::dump_exception(exc, caller);
}
}  // namespace

void register_exceptions(py::module_ &m) {
    native.def(m, "dump_exception", {"exc"}, &dump_exception,
               "Reports a failure that the caller absorbs on the trace outputs.");
}

}  // namespace tape
