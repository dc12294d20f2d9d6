// The rebindable recording functions (see rebindable.hpp).
#include "record/rebindable.hpp"

#include "record/state.hpp"

namespace zc {
namespace record {
namespace rebindable {

Overridable incr_counter;
Overridable add_output;
Overridable write;
Overridable dumps;
Overridable dump;
Overridable enccol;
Overridable encobj;
Overridable write_get;
Overridable write_set;
Overridable write_call;
Overridable keep_result;

py::object call_if_rebound(Overridable &name, py::handle arg) {
    state();
    PyObject *f = name.rebound();
    if (!f) return py::object();
    py::object fn = borrow(f);  // held: the call may rebind the name
    return steal(PyObject_CallOneArg(fn.ptr(), arg.ptr()));
}

}  // namespace rebindable
}  // namespace record
}  // namespace zc
