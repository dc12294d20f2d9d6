// In-memory traces: the Trace class, the registry _traces and dump, the one
// way a finished record leaves a writer (see trace.hpp).
#include "record/trace.hpp"

#include "record/frame_text.hpp"

#include "record/json.hpp"
#include "record/keep.hpp"
#include "record/natives.hpp"
#include "record/outputs.hpp"
#include "record/rebindable.hpp"

namespace zc {
namespace record {

namespace {

PyObject *g_trace_cls = nullptr;  // Trace (kept for the process)
PyObject *g_push_meth = nullptr;  // Trace.push as the class stores it (kept for the process)


py::object records_of(py::handle self) { return attr_of(self, names().trace); }

// Counts one more record into `pushed`, the number of records ever pushed
// (readers of a bounded trace tell from it how many records they missed).
void count_push(PyObject *self) {
    static PyObject *one = PyLong_FromLong(1);  // kept for the process
    py::object n = attr_of(self, names().pushed);
    py::object more = steal(PyNumber_Add(n.ptr(), one));
    if (PyObject_SetAttr(self, names().pushed, more.ptr()) < 0) throw py::error_already_set();
}

// Trace.push: append, then drop the oldest record when over the bound.
void push(PyObject *self, PyObject *record) {
    py::object tr = records_of(self);
    if (PyList_CheckExact(tr.ptr())) {
        if (PyList_Append(tr.ptr(), record) < 0) throw py::error_already_set();
    } else {
        attr_of(tr, "append")(py::handle(record));
    }
    count_push(self);
    py::object bound = attr_of(self, names().max_length);
    static PyObject *zero = PyLong_FromLong(0);  // kept for the process
    if (PyLong_CheckExact(bound.ptr())) {
        if (Py_SIZE(bound.ptr()) <= 0) return;  // the sign of an exact int
    } else {
        int gt = PyObject_RichCompareBool(bound.ptr(), zero, Py_GT);
        if (gt < 0) throw py::error_already_set();
        if (!gt) return;
    }
    Py_ssize_t n = PyObject_Size(tr.ptr());
    if (n < 0) throw py::error_already_set();
    py::object size = steal(PyLong_FromSsize_t(n));
    int over = PyObject_RichCompareBool(size.ptr(), bound.ptr(), Py_GT);
    if (over < 0) throw py::error_already_set();
    if (!over) return;
    if (PyList_CheckExact(tr.ptr())) {
        if (PyList_SetSlice(tr.ptr(), 0, 1, nullptr) < 0) throw py::error_already_set();
    } else if (PyObject_DelItem(tr.ptr(), zero) < 0) {
        throw py::error_already_set();
    }
}

// Trace.push for a plain Trace whose fields are in its instance dict as
// Trace.__init__ leaves them (a list, an exact int bound and count); false
// when anything is otherwise (push() then runs).
bool push_plain(PyObject *self, PyObject *record) {
    PyObject **dp = _PyObject_GetDictPtr(self);
    if (!dp || !*dp || !PyDict_CheckExact(*dp)) return false;
    PyObject *d = *dp;
    PyObject *tr = PyDict_GetItemWithError(d, names().trace);
    PyObject *pushed = tr ? PyDict_GetItemWithError(d, names().pushed) : nullptr;
    PyObject *bound = pushed ? PyDict_GetItemWithError(d, names().max_length) : nullptr;
    if (!bound) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    if (!PyList_CheckExact(tr) || !PyLong_CheckExact(pushed) || !PyLong_CheckExact(bound)) return false;
    // The record goes in first, as push() does; the count follows.
    py::object keep = py::reinterpret_borrow<py::object>(tr);
    if (PyList_Append(tr, record) < 0) throw py::error_already_set();
    static PyObject *one = PyLong_FromLong(1);  // kept for the process
    py::object more = steal(PyNumber_Add(pushed, one));
    if (PyDict_SetItem(d, names().pushed, more.ptr()) < 0) throw py::error_already_set();
    int overflow = 0;
    long long limit = PyLong_AsLongLongAndOverflow(bound, &overflow);
    if (overflow > 0 || limit <= 0) return true;  // no bound (or one no list reaches)
    if (PyList_GET_SIZE(tr) > limit && PyList_SetSlice(tr, 0, 1, nullptr) < 0) throw py::error_already_set();
    return true;
}

// t.push(record), directly when t is a plain Trace whose push is the class's own.
void push_into(PyObject *t, PyObject *record) {
    static PyObject *k_push = interned("push");
    if (Py_TYPE(t) == reinterpret_cast<PyTypeObject *>(g_trace_cls) && uses_own_method(t, k_push, g_push_meth)) {
        if (!push_plain(t, record)) push(t, record);
        return;
    }
    steal(PyObject_CallMethodOneArg(t, k_push, record));
}

// ---- the methods of Trace

void init(py::handle self, py::handle max_length, py::handle raw_trace) {
    py::object tr = truth(raw_trace) ? py::reinterpret_borrow<py::object>(raw_trace) : steal(PyList_New(0));
    if (PyObject_SetAttr(self.ptr(), names().trace, tr.ptr()) < 0) throw py::error_already_set();
    py::object bound = max_length.is_none() ? setting("ZUT_TRACE_SIZE") : py::reinterpret_borrow<py::object>(max_length);
    if (PyObject_SetAttr(self.ptr(), names().max_length, bound.ptr()) < 0) throw py::error_already_set();
    Py_ssize_t held = PyObject_Size(tr.ptr());
    if (held < 0) throw py::error_already_set();
    if (PyObject_SetAttr(self.ptr(), names().pushed, steal(PyLong_FromSsize_t(held)).ptr()) < 0)
        throw py::error_already_set();
}

void push_method(py::handle self, py::handle i) { push(self.ptr(), i.ptr()); }

py::object pop(py::handle self) { return attr_of(records_of(self), "pop")(); }

py::object peek(py::handle self, py::handle index) {
    // index counts back from the most recent record.
    static PyObject *minus_one = PyLong_FromLong(-1);  // kept for the process
    py::object pos = steal(PyNumber_Subtract(minus_one, index.ptr()));
    return getitem(records_of(self), pos);
}

void clear(py::handle self) { attr_of(records_of(self), "clear")(); }

// The list's own iterator walks the live list, so records pushed while
// iterating are reached too.
py::object iter(py::handle self) { return iter_of(records_of(self)); }

py::object item(py::handle self, py::handle idx) { return getitem(records_of(self), idx); }

py::object length(py::handle self) {
    Py_ssize_t n = PyObject_Size(records_of(self).ptr());
    if (n < 0) throw py::error_already_set();
    return steal(PyLong_FromSsize_t(n));
}

// ---- the registry

py::object key_or_main(py::handle key) {
    if (truth(key)) return py::reinterpret_borrow<py::object>(key);
    static PyObject *main = interned("<main>");
    return py::reinterpret_borrow<py::object>(main);
}

// The registry is held while the key hashes and compares: that code may rebind tape._traces.
py::object registered(py::handle key) { return getitem(global_object(names().traces), key_or_main(key)); }

// Without a key the results kept for unique ids are released too, unless a
// trace output is open: a stream written so far needs its ids to stay unique
// to its end.
void release_kept_results() {
    Py_ssize_t open_outputs = PyObject_Size(global(names().output));
    if (open_outputs < 0) throw py::error_already_set();
    if (open_outputs > 0) return;
    PyObject *kept = global(names().resulting_objs);
    if (PyList_CheckExact(kept)) {
        if (PyList_SetSlice(kept, 0, PyList_GET_SIZE(kept), nullptr) < 0) throw py::error_already_set();
    } else {
        attr_of(kept, "clear")();
    }
    note_all_released();
}

}  // namespace

py::object make_trace_class() {
    py::dict ns;
    ns["__doc__"] = "A list of trace records, oldest first. A max_length of 0 or less does not limit the size of "
                    "the trace. pushed counts the records ever pushed (those held at creation included).";
    tape_native.def(ns, "Trace.__init__", {"self", "max_length=None", "raw_trace=None"}, &init);
    g_push_meth = tape_native.def(ns, "Trace.push", {"self", "i"}, &push_method,
                                  "Appends a record; drops the oldest one when over max_length.")
                      .inc_ref()
                      .ptr();
    tape_native.def(ns, "Trace.pop", {"self"}, &pop, "Removes and returns the most recent record.");
    tape_native.def(ns, "Trace.peek", {"self", "index=0"}, &peek, "The most recent record (index counts back from it).");
    tape_native.def(ns, "Trace.clear", {"self"}, &clear, "Empties the trace in place.");
    tape_native.def(ns, "Trace.__iter__", {"self"}, &iter);
    tape_native.def(ns, "Trace.__getitem__", {"self", "idx"}, &item);
    tape_native.def(ns, "Trace.__len__", {"self"}, &length);
    py::object cls = make_class("Trace", tape_native.module(), py::make_tuple(import("builtins").attr("object")), ns);
    g_trace_cls = cls.inc_ref().ptr();
    return cls;
}

void dump_own(py::handle record) {
    PyObject *traces = global(names().traces);
    if (PyDict_CheckExact(traces) && PyDict_GET_SIZE(traces) == 1) {
        // One trace (the usual case): no snapshot of the registry is needed.
        Py_ssize_t pos = 0;
        PyObject *k, *t;
        PyDict_Next(traces, &pos, &k, &t);
        py::object held = py::reinterpret_borrow<py::object>(t);
        push_into(t, record.ptr());
    } else {
        // A snapshot: a push may change the registry.
        py::object all = PyDict_Check(traces) ? steal(PyDict_Values(traces))
                                              : steal(PySequence_List(attr_of(traces, "values")().ptr()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.ptr()); ++i)
            push_into(PyList_GET_ITEM(all.ptr(), i), record.ptr());
    }
    // The text goes to the outputs only: with none registered (and the
    // package's own dumps and write bound) it is not made at all.
    if (!rebindable::dumps.rebound() && !rebindable::write.rebound() && !has_output()) return;
    write(dumps(record));
}

void dump(py::handle record) {
    if (rebindable::call_if_rebound(rebindable::dump, record)) return;
    dump_own(record);
}

py::object add_trace(py::handle key) {
    py::object k = key_or_main(key);
    static PyObject *k_Trace = interned("Trace");
    py::object t = steal(PyObject_CallNoArgs(global(k_Trace)));
    setitem(global_object(names().traces), k, t);  // held while the key hashes
    return t;
}

py::object remove_trace(py::handle key) {
    py::object traces = global_object(names().traces);  // held while the key hashes
    if (!contains(traces, key)) return py::none();
    py::object t = getitem(traces, key);
    if (PyObject_DelItem(traces.ptr(), key.ptr()) < 0) throw py::error_already_set();
    return t;
}

py::object trace(py::handle key) { return registered(key); }

void clear_trace(py::handle key) {
    attr_of(registered(key), "clear")();
    if (key.is_none()) release_kept_results();
    forget_frame_texts();
}

}  // namespace record
}  // namespace zc
