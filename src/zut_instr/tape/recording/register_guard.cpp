// The re-entrancy guard (depth_wrap, without_instr) and the record counter
// (_pc, incr_counter).
#include "../tape.hpp"

#include "record/guard.hpp"
#include "record/rebindable.hpp"

namespace tape {

namespace {
namespace rec = zc::record;

py::object without_instr(py::handle f) {
    rec::NoInstr guard;
    return zc::steal(PyObject_CallOneArg(f.ptr(), Py_None));
}

py::object incr_counter() { return rec::incr_counter_own(); }
}  // namespace

void register_guard(py::module_ &m) {
    // 0 at rest; the package's start-ups running now (tape's own among them)
    // hold it up until each has finished.
    m.attr("depth_wrap") = rec::start_ups_pending();
    native.def(m, "without_instr", {"f", "/"}, &without_instr,
               "Calls f(None) with recording switched off and returns its result.");
}

void register_counter(py::module_ &m) {
    m.attr("_pc") = 0;
    rec::rebindable::incr_counter.bind(
        m, "incr_counter",
        native("incr_counter", {}, &incr_counter, "Advances the record counter _pc and returns its new value."));
}

}  // namespace tape
