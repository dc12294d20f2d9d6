// zut_tracking: the lifecycle of a Tracking object (construction over its own
// registered trace or a given one, the context manager, end) and the module
// functions start and end.
#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// The object's key in the trace registry: the decimal text of its id().
py::object key_of(py::handle self) { return steal(PyObject_Str(steal(PyLong_FromVoidPtr(self.ptr())).ptr())); }

// The with-blocks open on each tracker.  Nested blocks on one tracker (a
// helper that opens its own block on a tracker already in one) end the
// tracking only when the outermost one ends.  The count is kept here, not on
// the tracker, whose attributes stay the four it is made with: a table from
// id(tracker) to [weak reference to it, open blocks].  The entry goes when
// the outermost block ends; a tracker reclaimed with a block still open (one
// entered by hand and never left) has its entry taken out by the reference's
// callback, and an entry whose reference no longer leads to the tracker at
// hand is not that tracker's, so no two trackers ever share a count.
PyObject *open_blocks_table() {
    static PyObject *table = PyDict_New();  // kept for the process
    if (!table) throw py::error_already_set();
    return table;
}

// The tracker's entry (borrowed), or null when it has none.
PyObject *entry_of(py::handle self, py::handle key) {
    PyObject *entry = PyDict_GetItemWithError(open_blocks_table(), key.ptr());
    if (!entry) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return nullptr;
    }
    if (PyWeakref_GetObject(PyList_GET_ITEM(entry, 0)) != self.ptr()) return nullptr;
    return entry;
}

Py_ssize_t count_of(PyObject *entry) {
    Py_ssize_t n = PyLong_AsSsize_t(PyList_GET_ITEM(entry, 1));
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n;
}

void set_count(PyObject *entry, Py_ssize_t n) {
    PyObject *v = PyLong_FromSsize_t(n);
    if (!v) throw py::error_already_set();
    PyList_SetItem(entry, 1, v);
}

}  // namespace

py::object init(py::handle self, py::handle trace) {
    py::object kept = truth(trace) ? py::reinterpret_borrow<py::object>(trace)
                                   : attr_of(global("tape"), "add_trace")(key_of(self));
    self.attr("trace") = kept;
    self.attr("env") = py::none();
    self.attr("resolve_object") = py::none();
    self.attr("exec_index") = py::int_(0);
    return py::none();
}

py::object enter(py::handle self) {
    py::object key = steal(PyLong_FromVoidPtr(self.ptr()));
    if (PyObject *entry = entry_of(self, key)) {
        set_count(entry, count_of(entry) + 1);
        return py::reinterpret_borrow<py::object>(self);
    }
    PyObject *table = open_blocks_table();
    py::object forget = zc::import("functools").attr("partial")(zc::borrow(table).attr("pop"), key);
    PyObject *ref = PyWeakref_NewRef(self.ptr(), forget.ptr());
    if (!ref) {
        // A tracker that cannot be referred to weakly has its blocks end the
        // tracking each.
        zc::absorb_exception();
        return py::reinterpret_borrow<py::object>(self);
    }
    py::list entry;
    entry.append(steal(ref));
    entry.append(py::int_(1));
    if (PyDict_SetItem(table, key.ptr(), entry.ptr()) < 0) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(self);
}

void exit(py::handle self, py::handle, py::handle, py::handle) {
    py::object key = steal(PyLong_FromVoidPtr(self.ptr()));
    if (PyObject *entry = entry_of(self, key)) {
        Py_ssize_t n = count_of(entry);
        if (n > 1) {
            set_count(entry, n - 1);
            return;
        }
        if (PyDict_DelItem(open_blocks_table(), key.ptr()) < 0) throw py::error_already_set();
    }
    attr_of(self, "end")();
}

py::object end_tracking(py::handle self) { return attr_of(global("tape"), "remove_trace")(key_of(self)); }

py::object start() { return global("Tracking")(); }

void end_function(py::handle tr) { attr_of(tr, "end")(); }

}  // namespace api
}  // namespace ztrack
