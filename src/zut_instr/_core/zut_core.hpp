// Shared runtime of the zut_instr extension modules: its basics.
//
// Every extension module links this library.  This header holds the basics:
// importing without the interpreter's replaceable import function, building
// real Python classes, the native callable type and lazy iterators.  Beside
// it: native.hpp (native functions), kit.hpp (the helper kit), record/ (the
// recording core: trace, encoding, JSON, outputs, writers, guard and counter)
// and wrap/ (the wrapper protocol and its runner).
#pragma once

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <string>

// The shared runtime's interface: default visibility on both sides, so that
// its classes (type information, virtual tables) are one across modules.
#ifndef ZC_API
#define ZC_API __attribute__((visibility("default")))
#endif

namespace zc {
// ---- threads ended by the interpreter's shutdown (thread_exit.cpp)
//
// While the interpreter shuts down, it ends a daemon thread that asks for the
// GIL again through the C library's thread exit, which unwinds the thread's
// stack as an exception (abi::__forced_unwind) that must never be absorbed,
// and whose clean-ups would run without the GIL.  A watched thread is parked
// for good instead (it sleeps without the GIL until the process exits) before
// any frame is unwound.  Every entry of the native callable type watches its
// thread; the first call in a thread pays for it.
ZC_API void watch_thread_exit();
// For a clause `catch (abi::__forced_unwind &)` placed before every catch-all:
// parks the thread while the interpreter is finalising (the unwinding reached
// a thread that was not watched); otherwise the unwinding goes on (rethrows).
[[noreturn]] ZC_API void thread_exit_caught();

// Sets the Python error for the C++ exception being handled; call it only
// inside a catch block.  A Python error travels unchanged; pybind11's own
// exception classes become their Python types; anything else becomes
// `fallback`.  A thread's forced unwinding goes on (see thread_exit_caught).
inline void set_error_from_current_exception(PyObject *fallback = PyExc_RuntimeError) {
    try {
        throw;
    } catch (abi::__forced_unwind &) {
        thread_exit_caught();
    } catch (pybind11::error_already_set &e) {
        e.restore();
    } catch (pybind11::builtin_exception &e) {
        e.set_error();
    } catch (std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(fallback, e.what());
    }
}

// Runs `f` (returning a py::object) where C++ meets the interpreter: returns a
// new reference, or NULL with the Python error set.  Not noexcept: a thread's
// forced unwinding must be able to pass.
template <class F>
PyObject *boundary(F &&f, PyObject *fallback = PyExc_RuntimeError) {
    try {
        return f().release().ptr();
    } catch (abi::__forced_unwind &) {
        thread_exit_caught();
    } catch (...) {
        set_error_from_current_exception(fallback);
    }
    return nullptr;
}
}  // namespace zc

namespace zc {
// Scope guard for recursive C++ walks over Python data: a too deep input
// raises RecursionError instead of exhausting the C stack.
struct RecursionGuard {
    explicit RecursionGuard(const char *where) {
        if (Py_EnterRecursiveCall(where)) throw pybind11::error_already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
};
}  // namespace zc

namespace zc {
// Raises the recording guard by one while a module of the package starts up,
// and lowers it again after: nothing that the package's own imports run
// (scipy sorting an array while scikit-learn is imported, ...) is recorded.
// A start-up that begins before tape has attached is counted when tape
// creates the guard.
class ZC_API StartUpQuiet {
  public:
    StartUpQuiet();
    ~StartUpQuiet();
    StartUpQuiet(const StartUpQuiet &) = delete;
    StartUpQuiet &operator=(const StartUpQuiet &) = delete;

  private:
    bool raised_ = false;
    bool pending_ = false;  // began before tape attached
};
}  // namespace zc

// Defines an extension module like PYBIND11_MODULE, except that an exception
// raised by the module body reaches the importer as it is (a ValueError from a
// setting stays a ValueError) instead of being wrapped in an ImportError.
#define ZUT_MODULE(name, variable)                                                            \
    static ::pybind11::module_::module_def PYBIND11_CONCAT(zut_module_def_, name);            \
    static void PYBIND11_CONCAT(zut_init_, name)(::pybind11::module_ &);                      \
    PYBIND11_PLUGIN_IMPL(name) {                                                              \
        PYBIND11_CHECK_PYTHON_VERSION                                                         \
        PYBIND11_ENSURE_INTERNALS_READY                                                       \
        auto m = ::pybind11::module_::create_extension_module(                                \
            PYBIND11_TOSTRING(name), nullptr, &PYBIND11_CONCAT(zut_module_def_, name));       \
        return ::zc::boundary(                                                                \
            [&m]() -> ::pybind11::object {                                                    \
                ::zc::StartUpQuiet quiet;                                                     \
                PYBIND11_CONCAT(zut_init_, name)(m);                                          \
                /* the reference create_extension_module made for the importer */            \
                return ::pybind11::reinterpret_steal<::pybind11::object>(m.ptr());            \
            },                                                                                \
            PyExc_ImportError);                                                               \
    }                                                                                         \
    void PYBIND11_CONCAT(zut_init_, name)(::pybind11::module_ & (variable))

namespace zc {
namespace py = pybind11;

// Imports a module by its absolute name without going through
// builtins.__import__ (which an import hook may have replaced).
ZC_API py::object import(const char *name);

// Imports a module of this package ("zut_config" -> zut_instr.zut_config),
// the equivalent of a package-relative import.
ZC_API py::object import_sibling(const char *name);

// Creates a real Python class with type(name, bases, namespace); __module__ and
// __qualname__ are set from the given texts.
ZC_API py::object make_class(const char *name, const char *module, py::tuple bases,
                             py::dict ns = py::dict());

// A module's global read at each use (so assignments made by other code take
// effect); a missing name raises NameError as a Python global lookup does.
ZC_API py::object global(PyObject *module_dict, const char *name);

// dir(obj) as a list.
ZC_API py::list dir(py::handle obj);

// getattr(obj, name, None) where any Exception raised by the lookup counts as
// absent; any other error goes on.
ZC_API py::object getattr_or_none(py::handle obj, const char *name);

// A reduction whose bytes hold `obj` as the only item of a tuple and take it
// out again when they are loaded, (_operator.getitem, ((obj,), 0)): `obj`
// pickles as it pickles on its own.  The getter is the builtin, kept at the
// first pickle that finds it there; while that name holds something else and
// nothing was kept, the pickle fails with PicklingError.
ZC_API py::object reduce_as_item(py::handle obj);

}  // namespace zc

// ---- lazy iterators (iter.cpp) ----
#include <memory>
namespace zc {
// An iterator object whose items come from `steps`, a C++ object of type T with
//     py::object next();                         // the next item; an empty object ends
//     int traverse(visitproc visit, void *arg);  // visits every Python field
// A raised exception propagates to the caller and ends the iteration too; the
// iterator is exhausted exactly once.  The iterator owns the steps, and the
// cycle collector sees their Python fields (a generator of an object that the
// object itself keeps is freed with it).
struct StepsOps {
    py::object (*next)(void *steps);
    int (*traverse)(void *steps, visitproc visit, void *arg);
    void (*destroy)(void *steps);
};
template <class T>
struct StepsOpsOf {
    static py::object next(void *p) { return static_cast<T *>(p)->next(); }
    static int traverse(void *p, visitproc visit, void *arg) { return static_cast<T *>(p)->traverse(visit, arg); }
    static void destroy(void *p) { delete static_cast<T *>(p); }
    static constexpr StepsOps ops{&next, &traverse, &destroy};
};
// `qualname`, when given, names the iterator as a generator is named by its
// function: __qualname__ is it, __name__ its last component.  It must live
// for the process (a literal).
ZC_API py::object lazy_iter(const StepsOps *ops, void *steps, const char *qualname = nullptr);
template <class T>
py::object lazy_iter(std::unique_ptr<T> steps, const char *qualname = nullptr) {
    return lazy_iter(&StepsOpsOf<T>::ops, steps.release(), qualname);
}
}  // namespace zc

// ---------------------------------------------------------------------------
// Native function-like callable (callable.cpp)
//
// One type for every function-like callable the package installs on library
// modules and classes: it is called through vectorcall, binds like a Python
// function when set on a class (and needs no bound-method object for
// obj.meth(...)), has an instance __dict__ (for __wrapped__, marker attributes,
// __signature__, ...), settable __name__/__qualname__/__module__/__doc__, and
// inspect.isroutine() is true for it.  inspect.signature() gives
// "(*args, **kwargs)" unless __signature__ or __text_signature__ is set.
// With __wrapped__ set it hashes and compares equal as the callable it wraps,
// and inspect.signature() follows to that callable's signature; a class set
// as its __class__ is what isinstance() sees it as.  copy.copy() and
// copy.deepcopy() give the callable itself, as for a Python function.  It
// pickles as a reference to a place that holds it (see remember_place), and
// installed on a class it answers that class as __objclass__.
// ---------------------------------------------------------------------------
namespace zc {

// The arguments of one call, as vectorcall hands them over (borrowed).
struct CallArgs {
    PyObject *const *args;
    size_t nargsf;
    PyObject *kwnames;

    Py_ssize_t nargs() const { return PyVectorcall_NARGS(nargsf); }
    Py_ssize_t nkw() const { return kwnames ? PyTuple_GET_SIZE(kwnames) : 0; }
    PyObject *arg(Py_ssize_t i) const { return args[i]; }
    PyObject *kwname(Py_ssize_t i) const { return PyTuple_GET_ITEM(kwnames, i); }
    PyObject *kwvalue(Py_ssize_t i) const { return args[nargs() + i]; }

    // The positional arguments as a new tuple; the keywords as a new dict.
    ZC_API py::tuple pos() const;
    ZC_API py::dict kwargs() const;
    // These arguments without the first positional one (there must be one).
    ZC_API CallArgs tail() const;
    // callable(*args, **kwargs) with exactly these arguments; NULL + error on failure.
    ZC_API PyObject *forward(PyObject *callable) const;
    // callable(first, *args, **kwargs); NULL + error on failure.
    ZC_API PyObject *forward_with_first(PyObject *callable, PyObject *first) const;
    // The same, throwing py::error_already_set.
    ZC_API py::object call(py::handle callable) const;
    ZC_API py::object call_with_first(py::handle callable, py::handle first) const;
};

ZC_API PyTypeObject *function_type();
ZC_API bool is_function(py::handle obj);

// ---- payloads: what a callable runs and holds, visible to the cycle collector
//
// A payload is a C++ object owned by one callable.  Every Python object it
// keeps is a field that its traverse() visits, so that a reference cycle
// passing through the callable (a wrapper that holds the wrapped function,
// whose closure or globals lead back to the wrapper) is found and freed by
// the cycle collector.  A payload type T provides
//     PyObject *call(PyObject *self, const CallArgs &args);  // new reference, or NULL + error
//     int traverse(visitproc visit, void *arg);               // visit_all(visit, arg, field, ...)
// and its destructor releases the fields.  The collector breaks a cycle by
// destroying the payload; a later call of the callable then raises.
struct PayloadOps {
    PyObject *(*call)(void *payload, PyObject *self, const CallArgs &args);
    int (*traverse)(void *payload, visitproc visit, void *arg);
    void (*destroy)(void *payload);
};
template <class T>
struct PayloadOpsOf {
    static PyObject *call(void *p, PyObject *self, const CallArgs &args) {
        return static_cast<T *>(p)->call(self, args);
    }
    static int traverse(void *p, visitproc visit, void *arg) { return static_cast<T *>(p)->traverse(visit, arg); }
    static void destroy(void *p) { delete static_cast<T *>(p); }
    static constexpr PayloadOps ops{&call, &traverse, &destroy};
};

// Visits every given Python field that is set (for a payload's traverse()).
template <class... O>
int visit_all(visitproc visit, void *arg, const O &...fields) {
    for (PyObject *p : {static_cast<PyObject *>(fields.ptr())...}) {
        if (!p) continue;
        if (int r = visit(p, arg)) return r;
    }
    return 0;
}

// New callable owning `payload` (on failure the payload is destroyed).
// `qualname` is the displayed qualified name; __name__ is its last dotted
// component unless `name` is given.
ZC_API py::object make_function(const PayloadOps *ops, void *payload, const char *qualname, const char *module,
                                const char *name = nullptr);
template <class T>
py::object make_function(std::unique_ptr<T> payload, const char *qualname, const char *module,
                         const char *name = nullptr) {
    return make_function(&PayloadOpsOf<T>::ops, payload.release(), qualname, module, name);
}
// The payload of `f` when it is a callable made with a payload of type T
// (borrowed, owned by `f`); null for anything else.
ZC_API void *function_payload(py::handle f, const PayloadOps *ops);
template <class T>
T *payload_of(py::handle f) {
    return static_cast<T *>(function_payload(f, &PayloadOpsOf<T>::ops));
}
// Records that `fn` (a callable of this type; anything else is left alone) is
// installed as the attribute `name` of `owner`, a module or a class.  The
// first installation counts; later ones are aliases.  Pickling refers to the
// callable by that place (module name, or the class's module and qualified
// name, then `name`), so loading gives what that place holds in the loading
// process; a class is also its __objclass__.
ZC_API void remember_place(py::handle fn, py::handle owner, py::handle name);
// Sets the text signature inspect.signature() reads, e.g. "(self, key=None)".
ZC_API void set_text_signature(py::handle f, const char *text);

// For a function fn(name, *args, **kwargs) called with `args` and `kwargs`:
// the argument `name`, given first by position or else by keyword (then taken
// out of `kwargs`).  Raises the interpreter's TypeError texts for a missing
// argument or one given both ways.
ZC_API py::object leading_argument(const py::tuple &args, py::dict &kwargs, const char *name, const char *fn);

}  // namespace zc

#include "kit.hpp"

namespace zc {
// `from . import name` run in a module of this package: the package-relative
// import (level 1) of one name, with `globals` the importing module's namespace.
// The sibling module is loaded when the package has no such attribute yet; a
// name still missing raises ImportError("cannot import name <name>").  A
// module whose body runs it gets its __package__ first, as the import system
// would give it, so that the import raises no ImportWarning.
ZC_API py::object from_package_import(py::handle globals, const char *name);
}  // namespace zc
