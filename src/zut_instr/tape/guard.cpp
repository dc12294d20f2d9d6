// The re-entrancy guard (depth_wrap, without_instr) and the record counter
// (_pc, incr_counter).  Both live in the module dict, so every reader sees
// assignments made from Python (tape.depth_wrap = 1) at once.
#include "fastcall.hpp"

namespace tape {

namespace {

// Switches recording off while code runs, and counts records. A depth_wrap above zero means off:
// NoInstr sets it to 1 only when it finds it not positive, so of nested guards the outermost one
// writes 1 on entry and 0 on exit, and the inner ones leave it alone. The exit value is 0 even
// when the value before was negative.
TAPE_INTERNED(k_depth_wrap, "depth_wrap")
TAPE_INTERNED(k_pc, "_pc")

py::object without_instr_body(PyObject **a) {
    NoInstr guard;
    return steal(PyObject_CallOneArg(a[0], Py_None));
}
TAPE_FUNCTION(without_instr, "(f, /)", "Calls f(None) with recording switched off and returns its result.", 1, {"f"}, 1, 1)

PyObject *g_incr_counter = nullptr;

py::object incr_counter_own() {
    PyObject *cur = global(k_pc());
    py::object one = py::int_(1);
    // The sum is stored back because adding to an int makes a new object: with _pc at 5, the
    // module and the caller both get 6.
    py::object next = steal(PyNumber_InPlaceAdd(cur, one.ptr()));
    set_global(k_pc(), next.ptr());
    return next;
}

PyObject *incr_counter_impl(PyObject *, PyObject *) {
    return boundary([] { return incr_counter_own(); });
}

PyMethodDef incr_counter_def = {"incr_counter", incr_counter_impl, METH_NOARGS,
                                "incr_counter()\n--\n\nAdvances the record counter _pc and returns its new value."};

}  // namespace

long depth() {
    PyObject *v = global(k_depth_wrap());
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long d = PyLong_AsLongAndOverflow(v, &overflow);
        if (!overflow) return d;
        // Too big for a long, so the sign alone decides: 2**80 gives 1, -2**80 gives 0.
        return overflow > 0 ? 1 : 0;
    }
    int gt = PyObject_RichCompareBool(v, py::int_(0).ptr(), Py_GT);
    if (gt < 0) rethrow();
    return gt;
}

bool guard_up() { return depth() > 0; }

void set_depth(long value) {
    PyObject *v = PyLong_FromLong(value);
    if (!v) rethrow();
    int rc = PyDict_SetItem(g_dict, k_depth_wrap(), v);
    Py_DECREF(v);
    if (rc < 0) rethrow();
}

NoInstr::NoInstr() : outer_(!guard_up()) {
    if (outer_) set_depth(1);
}

NoInstr::~NoInstr() {
    if (!outer_) return;
    // Runs while an exception may be propagating: keep it intact.
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyObject *zero = PyLong_FromLong(0);
    // A destructor must not throw, so a failed reset is only reported.
    if (!zero || PyDict_SetItem(g_dict, k_depth_wrap(), zero) < 0) PyErr_WriteUnraisable(nullptr);
    Py_XDECREF(zero);
    PyErr_Restore(t, v, tb);
}

py::object pc() { return borrow(global(k_pc())); }

py::object incr_counter() {
    static PyObject *k_incr_counter = intern("incr_counter");
    // When Python code has put another function under this name, that one is called and its result
    // returned.
    if (!is_own(k_incr_counter, g_incr_counter)) return steal(PyObject_CallNoArgs(global(k_incr_counter)));
    return incr_counter_own();
}

void init_guard(py::module_ &m) {
    m.attr("depth_wrap") = 0;
    def_function(m, &without_instr_def);
}

void init_counter(py::module_ &m) {
    m.attr("_pc") = 0;
    g_incr_counter = def_function(m, &incr_counter_def);
}

}  // namespace tape
