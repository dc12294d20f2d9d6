// Helpers shared by the call-wrapping, dummy and proxy sources of tape (on
// top of the module-state, guard and exception entry points of tape.hpp).
#pragma once

#include <initializer_list>

#include "fastcall.hpp"

namespace tape {
namespace wr {

// tape's module global `name`, read now (NameError when missing).
py::object global(const char *name);
// zut_config.<name> tested for truth, read now.
bool setting_true(const char *name);
bool setting_true(PyObject *interned_name);

// Raises depth_wrap by `d` for its lifetime (the recording wrappers' guard).
class DepthRaise {
  public:
    explicit DepthRaise(long d);
    ~DepthRaise();
    DepthRaise(const DepthRaise &) = delete;
    DepthRaise &operator=(const DepthRaise &) = delete;

  private:
    long d_;
};

// True when the package logger would emit a debug message (cheap test).
bool debug_enabled();
// zut_logging.debug(text)
void debug(const py::object &text);

// Whether an error belongs to the Exception family (others always pass through).
inline bool is_exception(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

// The caught exception object, its traceback attached (as `except ... as e` has it).
py::object caught(const py::error_already_set &e);

// f(*args, **kwargs) with a sequence and a mapping (kwargs may be None).
py::object call_star(py::handle f, py::handle args, py::handle kwargs);

// Concatenation of str() of every piece.
py::str strcat(std::initializer_list<py::handle> pieces);

// The module name shown by every callable of this part.
constexpr const char *kModule = "zut_instr.tape";

// A native callable of this module (see zc::make_function).
inline py::object method(const char *qualname, zc::FunctionBody body) {
    return zc::make_function(std::move(body), qualname, kModule);
}
inline py::object arg(const zc::CallArgs &ca, Py_ssize_t i) { return borrow(ca.arg(i)); }
// Exactly n positional arguments and no keywords, else TypeError.
void need_args(const zc::CallArgs &ca, Py_ssize_t n, const char *name);

// a + b + ... with the interpreter's `+` (a TypeError for a non-text piece).
py::object concat(std::initializer_list<py::handle> parts);
// builtins.property(fget, fset) without deleter or doc text.
py::object property(py::handle fget, py::handle fset = py::none());
// An attribute from the instance dict, never through __getattr__ (borrowed; null when absent).
PyObject *own_attr(py::handle self, const char *name);

// Makes the wrapper `fn` look like the callable it wraps: its __name__ (when
// that is a text) and __wrapped__, so inspect.signature() follows to the real
// signature and the wrapper hashes and compares as `wrapped`.  __qualname__
// and __module__ stay the wrapper's own.
void look_like(py::handle fn, py::handle wrapped);

// Maps a native callable's arguments onto named parameters (see parse_args).
inline void parse(const Params &p, const zc::CallArgs &ca, PyObject **out) {
    parse_args(p, ca.args, ca.nargs(), ca.kwnames, out);
}

// The operator methods of DummyObject and ProxyObject, in their order.
extern const char *const kOperatorNames[20];

// Result of a native callable's body whose Python error is already set.
inline py::object failed() { return py::object(); }

}  // namespace wr

// C++ entry points used across these files.
py::object wrap_impl(py::handle mod, py::handle f, py::object action, py::object mkargdic, py::object mkargs,
                     py::object mkret, py::object ensure, py::object onexception, py::object argnames, long depth);
void redefine_impl(py::handle mod, py::handle name, py::object func, bool prop, bool ignore_depth);
py::object default_name(py::handle obj);
py::object make_dummy(py::handle name);
py::object make_proxy(py::handle obj, py::handle name, py::handle parent, py::handle ignore_underscore,
                      py::handle wrap_result);
bool is_mock_or_proxy(py::handle obj);

}  // namespace tape
