// The re-entrancy guard and the record counter (see guard.hpp).
#include "record/guard.hpp"

#include "record/rebindable.hpp"

namespace zc {
namespace record {

long depth() {
    PyObject *v = global(names().depth_wrap);
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long d = PyLong_AsLongAndOverflow(v, &overflow);
        if (!overflow) return d;
        return overflow > 0 ? 1 : 0;
    }
    static PyObject *zero = PyLong_FromLong(0);  // kept for the process
    int gt = PyObject_RichCompareBool(v, zero, Py_GT);
    if (gt < 0) throw py::error_already_set();
    return gt;
}

namespace {
// Displays running on this thread (nested ones counted).
thread_local long t_displays = 0;
}  // namespace

bool displaying() noexcept { return t_displays > 0; }

bool guard_up() { return t_displays > 0 || depth() > 0; }

DisplayGuard::DisplayGuard() noexcept { ++t_displays; }

DisplayGuard::~DisplayGuard() { --t_displays; }

void set_depth(long value) {
    py::object v = steal(PyLong_FromLong(value));
    set_global(names().depth_wrap, v.ptr());
}

void lower_depth(long d, bool floor) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    try {
        long now = depth() - d;
        set_depth(floor && now < 0 ? 0 : now);
    } catch (py::error_already_set &e) {
        e.discard_as_unraisable("restoring depth_wrap");
    }
    PyErr_Restore(t, v, tb);
}

NoInstr::NoInstr() : outer_(!guard_up()) {
    if (outer_) set_depth(1);
}

// Lowered by its own one, not set to 0: a recorded call or an import on
// another thread that raised the guard meanwhile keeps it raised.
NoInstr::~NoInstr() {
    if (outer_) lower_depth(1, true);
}

DepthRaise::DepthRaise(long d) : d_(d) {
    if (d_) set_depth(depth() + d_);
}

DepthRaise::~DepthRaise() {
    if (d_) lower_depth(d_, false);
}

}  // namespace record

namespace {
// Start-ups running that began before tape attached (tape's own among them):
// tape's start-up creates depth_wrap with this value, so that they count
// as holders of the guard from then on.
long g_pending = 0;
}  // namespace

StartUpQuiet::StartUpQuiet() {
    if (!record::attached()) {
        pending_ = true;
        ++g_pending;
        return;
    }
    try {
        record::set_depth(record::depth() + 1);
        raised_ = true;
    } catch (py::error_already_set &e) {
        // A guard that cannot be read is left as it is: the start-up goes on.
        if (!e.matches(PyExc_Exception)) throw;
    }
}

StartUpQuiet::~StartUpQuiet() {
    if (pending_) {
        --g_pending;
        // Counted when tape created depth_wrap, if that happened meanwhile.
        raised_ = record::attached();
    }
    if (raised_) record::lower_depth(1, false);
}

namespace record {

long start_ups_pending() { return g_pending; }

py::object pc() { return global_object(names().pc); }

py::object incr_counter_own() {
    static PyObject *one = PyLong_FromLong(1);  // kept for the process
    py::object next = steal(PyNumber_InPlaceAdd(global(names().pc), one));
    set_global(names().pc, next.ptr());
    return next;
}

py::object incr_counter() {
    state();
    if (PyObject *f = rebindable::incr_counter.rebound()) {
        py::object fn = borrow(f);  // held: the call may rebind the name
        return steal(PyObject_CallNoArgs(fn.ptr()));
    }
    return incr_counter_own();
}

}  // namespace record
}  // namespace zc
