// Helpers shared by the call-wrapping, dummy and proxy sources of tape:
// module-state access, the re-entrancy guard in its C++ forms, the settings
// and the package logger's debug level, and Python "except" semantics.
#pragma once

#include <vector>

#include "tape.hpp"

namespace tape {
namespace wr {

// An interned text, made once per process (kept alive by the intern table).
PyObject *key(const char *text);

// tape's module global `name` (borrowed); NameError when missing.
PyObject *global_ref(PyObject *name);
inline py::object global(const char *name) { return py::reinterpret_borrow<py::object>(global_ref(key(name))); }
void set_global(PyObject *name, PyObject *value);

// zut_config.<name>, read at each use (borrowed).
PyObject *setting(const char *name);
inline bool setting_true(const char *name) {
    int t = PyObject_IsTrue(setting(name));
    if (t < 0) throw py::error_already_set();
    return t;
}

// The re-entrancy counter depth_wrap.
long depth();
void add_depth(long delta);

// Raises depth_wrap by `d` for its lifetime (the recording wrappers' guard).
class DepthRaise {
  public:
    explicit DepthRaise(long d) : d_(d) {
        if (d_) add_depth(d_);
    }
    ~DepthRaise();
    DepthRaise(const DepthRaise &) = delete;
    DepthRaise &operator=(const DepthRaise &) = delete;

  private:
    long d_;
};

// Internal work: depth_wrap set to 1 when it is 0, and back to 0 afterwards.
class NoInstr {
  public:
    NoInstr();
    ~NoInstr();
    NoInstr(const NoInstr &) = delete;
    NoInstr &operator=(const NoInstr &) = delete;

  private:
    bool outer_;
};

// True when the package logger would emit a debug message (cheap test).
bool debug_enabled();
// zut_logging.debug(text)
void debug(const py::object &text);

// While alive, the given exception is the one "being handled"
// (sys.exc_info(), traceback.format_exc(), implicit chaining).
class Handling {
  public:
    explicit Handling(const py::error_already_set &e);
    ~Handling();
    Handling(const Handling &) = delete;
    Handling &operator=(const Handling &) = delete;

  private:
    PyObject *t_, *v_, *tb_;
};

// Whether an error belongs to the Exception family (others always pass through).
inline bool is_exception(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

// f(*args, **kwargs) with a tuple/list and a dict (kwargs may be None).
py::object call_star(py::handle f, py::handle args, py::handle kwargs);

// Concatenation of str() of every piece.
py::str strcat(std::initializer_list<py::handle> pieces);

// Binds a call's arguments to named parameters (Python rules for a plain
// signature without *args/**kwargs): returns one borrowed pointer per name,
// null for an optional parameter not given.  `required` leading names must be given.
std::vector<PyObject *> bind(const zc::CallArgs &ca, const char *fname, std::initializer_list<const char *> names,
                             size_t required);

// The operator methods of DummyObject and ProxyObject, in their order.
extern const char *const kOperatorNames[20];

// Result of a body that already set a Python error (see zc::FunctionBody).
inline py::object failed() { return py::object(); }
inline py::object steal_or_fail(PyObject *r) { return py::reinterpret_steal<py::object>(r); }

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
