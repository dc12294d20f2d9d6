// zut_tracking: incremental interpretation of a Tracking object's trace into
// its one Env (make_env) and the current Env (get_env).
//
// `exec_index` counts the records interpreted so far.  A Trace tells how many
// records were ever pushed into it (`pushed`); once a bounded trace drops its
// oldest records that count keeps growing while the length stays, so the
// records not seen yet are the newest pushed - exec_index that the trace still
// holds.  For an unbounded Trace, and for a plain list of records (which has
// no such count), that is the same as the records from position exec_index on.
#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// How many records ever reached `trace`: its `pushed` count when it keeps an
// integer one, else (and never less than) its length `held`.
Py_ssize_t records_seen_by(py::handle trace, Py_ssize_t held) {
    py::object count = zc::getattr_or_none(trace, "pushed");
    if (!PyLong_Check(count.ptr())) return held;
    Py_ssize_t n = PyLong_AsSsize_t(count.ptr());
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n > held ? n : held;
}

Py_ssize_t length(py::handle o) {
    Py_ssize_t n = PyObject_Size(o.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

Py_ssize_t as_index(py::handle o) {
    Py_ssize_t n = PyNumber_AsSsize_t(o.ptr(), PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n;
}

}  // namespace

py::object make_env(py::handle self, py::handle transitive, py::handle resolve_object, py::handle only_column_expr) {
    py::object trace = trace_of(self);
    // Measured once, before the run: a record that arrived during it is left
    // for the next run.
    Py_ssize_t held = length(trace);
    Py_ssize_t seen = records_seen_by(trace, held);
    Py_ssize_t done = as_index(attr_of(self, "exec_index"));
    Py_ssize_t fresh = seen - done;
    Py_ssize_t from = fresh <= 0 ? held : (fresh >= held ? 0 : held - fresh);
    py::object records = getitem(trace, steal(PySlice_New(py::int_(from).ptr(), py::int_(held).ptr(), nullptr)));
    // Made first, so the records are checked against its actions; nothing is
    // interpreted unless every record passes.
    py::object interp = new_interpreter(self, transitive, resolve_object, only_column_expr);
    RecordCheck(interp).check_all(records, from);
    py::object result = attr_of(interp, "execute")(records);

    self.attr("env") = result;
    self.attr("exec_index") = py::int_(seen);
    self.attr("resolve_object") = resolve_object;
    return attr_of(self, "env");
}

py::object get_env(py::handle self) {
    py::object exec_index = attr_of(self, "exec_index");
    py::object trace = trace_of(self);
    py::object env = attr_of(self, "env");
    // Nothing recorded and nothing interpreted yet still gives an Env (an
    // empty one), never None.
    if (!env.is_none() && equal(exec_index, py::int_(records_seen_by(trace, length(trace))))) return env;
    return attr_of(self, "make_env")();
}

}  // namespace api
}  // namespace ztrack
