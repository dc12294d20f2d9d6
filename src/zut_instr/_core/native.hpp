// Native functions: the one way the package defines a function implemented
// in C++ that runs after start-up (module functions, methods of the classes it
// builds, closures it hands out).  Set-up code may keep using pybind11's m.def.
//
// A native function is a zut_instr function (see zut_core.hpp): called through
// vectorcall, binds like a Python function when set on a class, shows its
// __qualname__ and __module__, inspect.signature() gives its real
// parameters, and __defaults__ and __kwdefaults__ hold its defaults as a
// Python function's do (None when there are none).  Arguments are matched to a parameter table written as in a
// Python signature, by position or keyword, with defaults, and with the
// interpreter's own TypeError texts:
//
//     constexpr zc::Natives native{"zut_instr.dependency"};
//     py::object add(py::object self, py::object s, py::object d, py::object l);
//     ns["add"] = native("Dependency.add", {"self", "s", "d", "l=None"}, &add);
//
// A parameter is "name", "name=<default>" (None, True, False, an integer, a
// text in quotes, or ()), "/" after the positional-only ones, "*" before the
// keyword-only ones, "*args" or "**kwargs".  A named parameter written with a
// leading "~" ("~prop=False") is accepted and shown in the signature, but not
// handed to the C++ function (a parameter kept for callers that pass it).  The C++ function takes one
// parameter per entry, in order (py::object or py::handle; py::tuple for
// *args, py::dict for **kwargs).  Its result (py::object or a subclass, or
// void for None) becomes the call's result; C++ exceptions become Python ones.
//
// A closure takes its state first: native.closure(qualname, params, state, &f)
// calls f(state, args...).  The state is a field of the function that the
// cycle collector visits; the C++ function itself captures nothing.
//
// A function that handles its arguments itself takes `const zc::CallArgs &`
// as its only parameter (after the state, for a closure); the parameter
// table then only gives the signature shown.
//
// A Natives made with NativeStyle::compiled gives its functions the calling
// forms and attributes of a module compiled from Python source (see below).
#pragma once

#include "zut_core.hpp"

#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zc {

// How the functions of one Natives take their arguments and present themselves.
enum class NativeStyle {
    // As Python functions of their parameter tables, named by __name__ in error texts.
    function,
    // As the functions of a module compiled from Python source.  One without
    // parameters takes no argument ("f() takes no arguments (1 given)"); one
    // of a single parameter without default takes exactly one, by position
    // ("f() takes exactly one argument (2 given)", "f() takes no keyword
    // arguments"); one of *args alone takes no keyword ("f() got an unexpected
    // keyword argument 'k'", naming the last one given).  Every other one
    // reports as a Python function does.
    compiled,
};

// The parsed parameter table of one native function.
struct ParamTable {
    // The calling forms of NativeStyle::compiled besides the general one.
    enum class Form : unsigned char { general, no_args, one_arg, star_args };

    std::string name;            // the function's name, for error texts
    Form form = Form::general;
    std::vector<PyObject *> names;  // named parameters in order (interned, kept for the process)
    std::vector<py::object> defaults;  // per named parameter; null where required
    std::vector<bool> unused;          // per named parameter: accepted, not handed on
    Py_ssize_t npos_only = 0;    // leading positional-only parameters
    Py_ssize_t npositional = 0;  // parameters that take positional arguments
    bool varargs = false, varkw = false;
    std::string text;  // the signature text, "(a, b=None, *args)"

    // `qualname` is the function's qualified name; the texts name it by its
    // last component, as the interpreter names a function by its __name__.
    ParamTable(const char *qualname, const std::vector<const char *> &params,
               NativeStyle style = NativeStyle::function);
    // Slots an argument array needs: the named parameters, then *args, then **kwargs.
    size_t slots() const { return names.size() + varargs + varkw; }
    // The slots handed to the C++ function (all but the unused parameters').
    size_t passed() const;
    // Moves the passed slots of `out` to its front, in order.
    void drop_unused(PyObject **out) const;
    // Maps the arguments of one call onto out[0..slots()): borrowed values
    // (defaults included); *args and **kwargs are made into `rest_args` and
    // `rest_kwargs` and stored in their slots.  Throws with TypeError set on a
    // mismatch.
    void parse(const CallArgs &args, PyObject **out, py::object &rest_args, py::object &rest_kwargs) const;
    // The defaults of the positional parameters as a tuple, or None (a
    // Python function's __defaults__).
    py::object positional_defaults() const;
    // The defaults of the keyword-only parameters as a dict, or None (a
    // Python function's __kwdefaults__).
    py::object keyword_defaults() const;
    int traverse(visitproc visit, void *arg) const;

  private:
    void parse_compiled_form(const CallArgs &args, PyObject **out, py::object &rest_args) const;
    [[noreturn]] void missing(const std::vector<Py_ssize_t> &which, bool positional) const;
};

// The most slots a native function's argument array has.
constexpr size_t kMaxSlots = 24;

namespace native_detail {

// The C++ function of a native function, stored without its type and called
// through an invoker made for that type.
using ErasedFn = void (*)();
using Invoker = PyObject *(*)(ErasedFn fn, PyObject *state, PyObject *const *slots, const CallArgs &args);

template <class T>
T as(PyObject *p) {
    if constexpr (std::is_same_v<T, py::handle>)
        return py::handle(p);
    else
        return py::reinterpret_borrow<T>(p);
}

template <class R>
PyObject *result_of(R &&r) {
    return py::object(std::forward<R>(r)).release().ptr();
}

template <class T>
constexpr bool is_raw = std::is_same_v<std::decay_t<T>, CallArgs>;

// Calls fn(state?, slots...) or fn(state?, args).
template <bool WithState, class R, class... A, size_t... I>
PyObject *invoke_with(ErasedFn erased, PyObject *state, PyObject *const *slots, const CallArgs &args,
                      std::index_sequence<I...>) {
    (void)slots;
    (void)args;
    if constexpr (WithState) {
        auto fn = reinterpret_cast<R (*)(py::handle, A...)>(erased);
        if constexpr (sizeof...(A) == 1 && (is_raw<A> && ...)) {
            if constexpr (std::is_void_v<R>) return fn(py::handle(state), args), py::none().release().ptr();
            else return result_of(fn(py::handle(state), args));
        } else {
            if constexpr (std::is_void_v<R>) return fn(py::handle(state), as<A>(slots[I])...), py::none().release().ptr();
            else return result_of(fn(py::handle(state), as<A>(slots[I])...));
        }
    } else {
        auto fn = reinterpret_cast<R (*)(A...)>(erased);
        if constexpr (sizeof...(A) == 1 && (is_raw<A> && ...)) {
            if constexpr (std::is_void_v<R>) return fn(args), py::none().release().ptr();
            else return result_of(fn(args));
        } else {
            if constexpr (std::is_void_v<R>) return fn(as<A>(slots[I])...), py::none().release().ptr();
            else return result_of(fn(as<A>(slots[I])...));
        }
    }
}

template <bool WithState, class R, class... A>
PyObject *invoke(ErasedFn fn, PyObject *state, PyObject *const *slots, const CallArgs &args) {
    return invoke_with<WithState, R, A...>(fn, state, slots, args, std::index_sequence_for<A...>{});
}

template <class... A>
constexpr bool takes_raw = sizeof...(A) == 1 && (is_raw<A> && ...);

ZC_API py::object make(const char *module, NativeStyle style, const char *qualname,
                       const std::vector<const char *> &params, ErasedFn fn, Invoker invoke, size_t nparams,
                       bool raw, py::handle state, const char *doc);
// Binds f in target under the last component of qualname; returns f.
ZC_API py::object bind(py::handle target, const char *qualname, py::object f);

}  // namespace native_detail

// The native functions of one module: `module` is their __module__.
class Natives {
  public:
    constexpr explicit Natives(const char *module, NativeStyle style = NativeStyle::function)
        : module_(module), style_(style) {}

    template <class R, class... A>
    py::object operator()(const char *qualname, const std::vector<const char *> &params, R (*fn)(A...),
                          const char *doc = nullptr) const {
        using namespace native_detail;
        return make(module_, style_, qualname, params, reinterpret_cast<ErasedFn>(fn), &invoke<false, R, A...>,
                    sizeof...(A), takes_raw<A...>, py::handle(), doc);
    }

    template <class R, class... A>
    py::object closure(const char *qualname, const std::vector<const char *> &params, py::handle state,
                       R (*fn)(py::handle, A...), const char *doc = nullptr) const {
        using namespace native_detail;
        return make(module_, style_, qualname, params, reinterpret_cast<ErasedFn>(fn), &invoke<true, R, A...>,
                    sizeof...(A), takes_raw<A...>, state, doc);
    }

    // The same, bound in `target` (a module, a class, or a class namespace
    // dict) under the last component of `qualname`; returns the function.
    template <class R, class... A>
    py::object def(py::handle target, const char *qualname, const std::vector<const char *> &params, R (*fn)(A...),
                   const char *doc = nullptr) const {
        return native_detail::bind(target, qualname, (*this)(qualname, params, fn, doc));
    }

    const char *module() const { return module_; }

  private:
    const char *module_;
    NativeStyle style_;
};

// staticmethod(f)
ZC_API py::object static_method(py::handle f);

// The state of a native closure (borrowed; null for anything else).
ZC_API PyObject *native_state(py::handle f);

}  // namespace zc
