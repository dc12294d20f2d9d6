// Result keeping (keep_result and its limit) and registration wrappers.
#include "../tape.hpp"

#include "record/keep.hpp"
#include "record/rebindable.hpp"
#include "record/state.hpp"
#include "wrap/register.hpp"

namespace tape {

namespace {
namespace rec = zc::record;

// Hands back the object it was given, as a new reference, so a call can stand around an expression
// without changing its value.
py::object keep_result(py::handle obj) {
    rec::keep_result_own(obj);
    return py::reinterpret_borrow<py::object>(obj);
}
py::object get_max_resulting_objs() { return rec::global_object(zc::interned("__max_resulting_objs")); }
// Stores n as it comes, with no check of type or range here; get_max_resulting_objs later returns
// that same global.
void set_max_resulting_objs(py::handle n) { rec::set_global(zc::interned("__max_resulting_objs"), n.ptr()); }
void register_func(py::handle mod, py::handle func) { zc::wrap::register_func(mod, func); }
py::object is_registered(py::handle mod, py::handle funcname) {
    return py::bool_(zc::wrap::is_registered(mod, funcname));
}
}  // namespace

void register_results(py::module_ &m) {
    // Both globals are set before the functions that use them are defined, so a getter call made
    // before any setter call finds -1 and not a missing name.
    rec::set_global(zc::interned("__resulting_objs"), py::list().ptr());
    rec::set_global(zc::interned("__max_resulting_objs"), py::int_(-1).ptr());
    // Bound through the rebindable entry, unlike the plain native.def functions below; using
    // native.def here would leave that entry unbound.
    rec::rebindable::keep_result.bind(m, "keep_result", native("keep_result", {"obj"}, &keep_result));
    native.def(m, "get_max_resulting_objs", {}, &get_max_resulting_objs);
    native.def(m, "set_max_resulting_objs", {"n"}, &set_max_resulting_objs);
    m.attr("reg_func_attr_name") = "__orig__registered__";
    native.def(m, "register_func", {"mod", "func"}, &register_func);
    native.def(m, "is_registered", {"mod", "funcname"}, &is_registered);
}

}  // namespace tape
