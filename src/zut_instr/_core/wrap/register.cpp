// Registration wrappers (see register.hpp).
#include "wrap/register.hpp"

#include "record/guard.hpp"
#include "record/keep.hpp"
#include "wrap/util.hpp"

namespace zc {
namespace wrap {

namespace {

// The payload of a registration wrapper: new_func(*args, **kwargs) ->
// keep_result(g(*args, **kwargs)).
struct Keeping {
    py::object g;

    PyObject *call(PyObject *, const CallArgs &ca) {
        bool outer;
        try {
            // Read before g runs: the state on entry decides whether this call is the program's
            // own, whatever g does to the guard meanwhile.
            outer = !record::guard_up();
        } catch (abi::__forced_unwind &) {
            thread_exit_caught();
        } catch (...) {
            set_error_from_current_exception();
            return nullptr;
        }
        PyObject *r = ca.forward(g.ptr());
        // A null r leaves with g's error still set, and a nested call's result passes through with
        // its reference untouched.
        if (!r || !outer) return r;
        py::object res = py::reinterpret_steal<py::object>(r);
        // res owns the reference from here, so if keep_result throws, the result is released and
        // the caller gets the error instead of it.
        return boundary([&] {
            record::keep_result(res);
            return res;
        });
    }
    int traverse(visitproc visit, void *arg) { return visit_all(visit, arg, g); }
};

py::object keeping(py::object g) {
    return make_function(std::make_unique<Keeping>(Keeping{std::move(g)}), "_keep_result.<locals>.new_func",
                         "zut_instr.tape");
}

}  // namespace

void register_func(py::handle owner, py::handle func) {
    py::object f = attr_of(owner, func.ptr());
    py::object made;
    bool prop = Py_TYPE(f.ptr()) == &PyProperty_Type;
    if (prop) {
        py::object fget = attr_of(f, "fget");
        py::object getter = keeping(fget);
        made = property(getter, attr_of(f, "fset"));
        if (!fget.is_none()) stand_for(getter, fget);  // once the property is made, without documentation
        getter.attr("__orig__registered__") = fget;
    } else {
        made = keeping(f);
        // func is the attribute's name, so the qualified name becomes the bare name, such as head;
        // look_like below sets __name__ but leaves this one alone.
        made.attr("__qualname__") = func;
        made.attr("__orig__registered__") = f;
    }
    if (has_attr(f, "__orig__func__")) made.attr("__orig__func__") = f.attr("__orig__func__");
    if (!prop) look_like(made, f);
    // Done last: an exception in the steps above leaves owner as it was.
    install(owner, func, made);
}

bool is_registered(py::handle owner, py::handle funcname) {
    if (!PyUnicode_Check(funcname.ptr())) throw py::type_error("hasattr(): attribute name must be string");
    PyObject *v = PyObject_GetAttr(owner.ptr(), funcname.ptr());
    if (!v) {
        absorb_exception();
        return false;
    }
    py::object attr = py::reinterpret_steal<py::object>(v);
    // A property read from its class is no routine, so one replaced by register_func answers false
    // here, although its getter carries the marker.
    if (!truth(attr_of(import("inspect"), "isroutine")(attr))) return false;
    return has_attr(attr, "__orig__registered__");
}

}  // namespace wrap
}  // namespace zc
