// Exception dumps: the "onexception in <caller>: <repr>" line, and under
// ZUT_DEBUG the traceback, written to the trace outputs (never to a trace).
// Describing the failure never fails in its place: an exception whose repr()
// raises is written as "<unrepresentable: ExceptionType>" (the error of the
// repr named), and so is a traceback that cannot be formatted.
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

// dump_exception(exc) as called by a package function: the caller name in
// the line is `caller` (the package function's own name, e.g. "zut_getitem").
// Call it while `exc` is the exception being handled (see Handling) so that
// the traceback written under ZUT_DEBUG is that of `exc`.
ZC_API void dump_exception(py::handle exc, py::handle caller);
ZC_API void dump_exception(py::handle exc, const char *caller);
// The same for a caught error: its traceback attached, made the exception
// being handled while the line is written.
ZC_API void dump_exception(const py::error_already_set &e, const char *caller);

// Makes `exc` the exception being handled (sys.exc_info(), traceback.format_exc(),
// implicit chaining) for the life of the object, as inside an except block.
class ZC_API Handling {
  public:
    explicit Handling(py::handle exc);
    ~Handling();
    Handling(const Handling &) = delete;
    Handling &operator=(const Handling &) = delete;

  private:
    PyObject *type_, *value_, *tb_;
};

// The caught exception object, its traceback attached (as `except ... as e` has it).
ZC_API py::object caught(const py::error_already_set &e);

}  // namespace record
}  // namespace zc
