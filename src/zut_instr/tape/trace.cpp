// In-memory traces: the Trace class, the registry _traces and dump, the one
// way a finished record leaves a writer.
#include "fastcall.hpp"

namespace tape {

namespace {

// The class as first made, kept to recognise plain traces in push_into.
PyObject *g_trace_cls = nullptr;
// The push stored in the class at start-up; a different object there means it was replaced.
PyObject *g_push_meth = nullptr;
// The package's own dump, which tape::dump compares with the current binding.
PyObject *g_dump = nullptr;

TAPE_INTERNED(k_trace, "trace")
TAPE_INTERNED(k_max_length, "max_length")
TAPE_INTERNED(k_pushed, "pushed")
TAPE_INTERNED(k_traces, "_traces")
TAPE_INTERNED(k_main, "<main>")

py::object attr(PyObject *obj, PyObject *name) { return steal(PyObject_GetAttr(obj, name)); }

// Counts one more record into `pushed`, the number of records ever pushed
// (readers of a bounded trace tell from it how many records they missed).
void count_push(PyObject *self) {
    // A Python int, so the count cannot overflow. After five pushes into a trace bounded to 3,
    // pushed is 5 and three records are held, so a reader can tell that two are gone.
    py::object n = steal(PyObject_GetAttr(self, k_pushed()));
    py::object more = steal(PyNumber_Add(n.ptr(), py::int_(1).ptr()));
    if (PyObject_SetAttr(self, k_pushed(), more.ptr()) < 0) rethrow();
}

// Trace.push: append, then drop the oldest record when over the bound.
void push(PyObject *self, PyObject *record) {
    // Holds the list for the whole push, even if code run on the way rebinds the attribute.
    py::object tr = attr(self, k_trace());
    if (PyList_CheckExact(tr.ptr())) {
        if (PyList_Append(tr.ptr(), record) < 0) rethrow();
    } else {
        steal(PyObject_CallMethod(tr.ptr(), "append", "O", record));
    }
    // Counted before the trimming below, so dropped records are included.
    count_push(self);
    // Read at each push, so a changed max_length applies from the next record on.
    py::object bound = attr(self, k_max_length());
    if (PyLong_CheckExact(bound.ptr())) {
        if (Py_SIZE(bound.ptr()) <= 0) return;  // the sign of an exact int
    } else {
        // Other types, such as a float or an int subclass, are compared by Python's own rules.
        int gt = PyObject_RichCompareBool(bound.ptr(), py::int_(0).ptr(), Py_GT);
        if (gt < 0) rethrow();
        if (!gt) return;
    }
    Py_ssize_t n = PyObject_Size(tr.ptr());
    if (n < 0) rethrow();
    py::object size = steal(PyLong_FromSsize_t(n));
    int over = PyObject_RichCompareBool(size.ptr(), bound.ptr(), Py_GT);
    if (over < 0) rethrow();
    if (!over) return;
    // At most one record goes per push: with a bound of 3, pushing d onto [a, b, c] drops a. A
    // trace that already holds ten goes to eleven and back to ten; it does not shrink to the
    // bound.
    if (PyList_CheckExact(tr.ptr())) {
        if (PyList_SetSlice(tr.ptr(), 0, 1, nullptr) < 0) rethrow();
    } else if (PyObject_DelItem(tr.ptr(), py::int_(0).ptr()) < 0) {
        rethrow();
    }
}

// Calls t.push(record), directly when t is a plain Trace.
void push_into(PyObject *t, PyObject *record) {
    static PyObject *k_push = intern("push");
    // The direct path needs the exact class and the original push in the class dict. A subclass or
    // a replaced method goes through the normal call below.
    if (Py_TYPE(t) == reinterpret_cast<PyTypeObject *>(g_trace_cls) &&
        PyDict_GetItem(Py_TYPE(t)->tp_dict, k_push) == g_push_meth) {
        PyObject **dictptr = _PyObject_GetDictPtr(t);
        // A push set on the instance itself would win in Python's lookup, so it rules out the
        // direct path too.
        if (!dictptr || !*dictptr || !PyDict_GetItem(*dictptr, k_push)) {
            push(t, record);
            return;
        }
    }
    steal(PyObject_CallMethod(t, "push", "O", record));
}

py::object __init___body(PyObject **a) {
    PyObject *self = a[0], *max_length = a[1], *raw_trace = a[2];
    // A non-empty raw_trace is used as it is, not copied, so the caller's list grows with later
    // pushes. An empty one is falsy and is replaced by a new list.
    py::object tr = (raw_trace && truthy(raw_trace)) ? borrow(raw_trace) : steal(PyList_New(0));
    if (PyObject_SetAttr(self, k_trace(), tr.ptr()) < 0) rethrow();
    // The setting is read at creation, so changing it later does not affect this trace.
    py::object bound = (max_length && max_length != Py_None) ? borrow(max_length) : setting("ZUT_TRACE_SIZE");
    if (PyObject_SetAttr(self, k_max_length(), bound.ptr()) < 0) rethrow();
    // Records handed in count as pushed: a raw_trace of four starts pushed at 4. They are not
    // trimmed to the bound here.
    Py_ssize_t held = PyObject_Size(tr.ptr());
    if (held < 0) rethrow();
    if (PyObject_SetAttr(self, k_pushed(), steal(PyLong_FromSsize_t(held)).ptr()) < 0) rethrow();
    return py::none();
}
TAPE_FUNCTION(__init__, "(self, max_length=None, raw_trace=None)", "", 3, {"self", "max_length", "raw_trace"}, 1)

py::object push_body(PyObject **a) {
    push(a[0], a[1]);
    return py::none();
}
TAPE_FUNCTION(push, "(self, i)", "Appends a record; drops the oldest one when over max_length.", 2, {"self", "i"}, 2)

py::object pop_body(PyObject **a) { return steal(PyObject_CallMethod(attr(a[0], k_trace()).ptr(), "pop", nullptr)); }
// Leaves pushed alone, since that counts pushes and not what is held. An empty list raises
// IndexError.
TAPE_FUNCTION(pop, "(self)", "Removes and returns the most recent record.", 1, {"self"}, 1)

py::object peek_body(PyObject **a) {
    // index counts back from the most recent record.
    py::object index = a[1] ? borrow(a[1]) : py::int_(0);
    // Turns the distance from the end into a list position: 0 gives -1, the newest, and 2 gives
    // -3. A negative index counts from the oldest: -1 gives 0.
    py::object pos = steal(PyNumber_Subtract(py::int_(-1).ptr(), index.ptr()));
    return steal(PyObject_GetItem(attr(a[0], k_trace()).ptr(), pos.ptr()));
}
TAPE_FUNCTION(peek, "(self, index=0)", "The most recent record (index counts back from it).", 2, {"self", "index"}, 1)

py::object clear_body(PyObject **a) {
    // The list object stays the same, so others holding it see it emptied; pushed and max_length
    // keep their values.
    steal(PyObject_CallMethod(attr(a[0], k_trace()).ptr(), "clear", nullptr));
    return py::none();
}
TAPE_FUNCTION(clear, "(self)", "Empties the trace in place.", 1, {"self"}, 1)

py::object __iter___body(PyObject **a) {
    // The list's own iterator walks the live list, so records pushed while
    // iterating are reached too.
    return steal(PyObject_GetIter(attr(a[0], k_trace()).ptr()));
}
TAPE_FUNCTION(__iter__, "(self)", "", 1, {"self"}, 1)

py::object __getitem___body(PyObject **a) { return steal(PyObject_GetItem(attr(a[0], k_trace()).ptr(), a[1])); }
TAPE_FUNCTION(__getitem__, "(self, idx)", "", 2, {"self", "idx"}, 2)

py::object __len___body(PyObject **a) {
    // Having a length makes an empty Trace falsy in Python, so code that asks whether a trace
    // exists has to compare with None.
    Py_ssize_t n = PyObject_Size(attr(a[0], k_trace()).ptr());
    if (n < 0) rethrow();
    return steal(PyLong_FromSsize_t(n));
}
TAPE_FUNCTION(__len__, "(self)", "", 1, {"self"}, 1)

void dump_own(py::handle record);
py::object dump_body(PyObject **a) {
    // Calls dump_own and not tape::dump, which looks the name up again: a function bound over dump
    // that calls this one would then be called back without end.
    dump_own(a[0]);
    return py::none();
}
TAPE_FUNCTION(dump, "(jobj)", "Pushes a record into every registered trace and writes it to the outputs.", 1,
            {"jobj"}, 1)

py::object key_or_main(py::object key) {
    // None, "" and 0 all lead to the main trace.
    if (truthy(key.ptr())) return key;
    return borrow(k_main());
}

py::object new_trace() {
    // Goes through the module global, so a class bound over Trace is the one created.
    static PyObject *k_Trace = intern("Trace");
    return steal(PyObject_CallNoArgs(global(k_Trace)));
}

// Every trace receives the same record object, not a copy, so a later change to it shows in all of
// them.
void dump_own(py::handle record) {
    PyObject *traces = global(k_traces());
    // A list made up front, so a push that adds or removes traces does not disturb the loop; it
    // also keeps each trace alive while its push runs.
    py::object all = PyDict_Check(traces)
                         ? steal(PyDict_Values(traces))
                         : steal(PySequence_List(steal(PyObject_CallMethod(traces, "values", nullptr)).ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.ptr()); ++i) push_into(PyList_GET_ITEM(all.ptr(), i), record.ptr());
    // Comes after the pushes: if the record cannot be turned into text, the traces hold it already
    // but the outputs do not get it.
    write(dumps(record));
}

py::object add_trace_body(PyObject **a) {
    py::object key = key_or_main(borrow(a[0]));
    py::object t = new_trace();
    // A trace already under this key is replaced without being emptied; anyone holding it keeps
    // it, but it gets no further records by way of this key.
    if (PyObject_SetItem(global(k_traces()), key.ptr(), t.ptr()) < 0) rethrow();
    return t;
}
TAPE_FUNCTION(add_trace, "(key)", "Registers a new Trace under key (\"<main>\" when key is falsy) and returns it.", 1,
              {"key"}, 1)

py::object remove_trace_body(PyObject **a) {
    // Unlike the other functions that take a key, this one uses it as given: None is not turned
    // into "<main>".
    PyObject *traces = global(k_traces());
    int has = PySequence_Contains(traces, a[0]);
    if (has < 0) rethrow();
    if (!has) return py::none();
    // Takes a reference before the deletion, which may drop the registry's own.
    py::object t = steal(PyObject_GetItem(traces, a[0]));
    if (PyObject_DelItem(traces, a[0]) < 0) rethrow();
    return t;
}
TAPE_FUNCTION(remove_trace, "(key)", "Takes the Trace under key out of the registry and returns it (None when absent).",
              1, {"key"}, 1)

py::object registered(PyObject *key) {
    // An unknown key raises KeyError; no trace is created for it.
    return steal(PyObject_GetItem(global(k_traces()), key_or_main(key ? borrow(key) : py::none()).ptr()));
}

py::object trace_body(PyObject **a) { return registered(a[0]); }
TAPE_FUNCTION(trace, "(key=None)", "The Trace registered under key (\"<main>\" when key is falsy).", 1, {"key"}, 0)

// Without a key the results kept for unique ids are released too, unless a
// trace output is open: a stream written so far needs its ids to stay unique
// to its end.
void release_kept_results() {
    static PyObject *k_output = intern("output"), *k_objs = intern("__resulting_objs");
    Py_ssize_t open_outputs = PyObject_Size(global(k_output));
    if (open_outputs < 0) rethrow();
    if (open_outputs > 0) return;
    PyObject *kept = global(k_objs);
    if (PyList_CheckExact(kept)) {
        // Emptied in place, so the global stays bound to the same list that keep_result appends
        // to.
        if (PyList_SetSlice(kept, 0, PyList_GET_SIZE(kept), nullptr) < 0) rethrow();
    } else {
        steal(PyObject_CallMethod(kept, "clear", nullptr));
    }
}

py::object clear_trace_body(PyObject **a) {
    steal(PyObject_CallMethod(registered(a[0]).ptr(), "clear", nullptr));
    // Only a missing key or None releases the kept results. Passing "" or "<main>" empties the
    // same trace but leaves them held.
    if (!a[0] || a[0] == Py_None) release_kept_results();
    return py::none();
}
TAPE_FUNCTION(clear_trace, "(key=None)",
              "Empties the Trace registered under key (\"<main>\" when key is falsy). Without a key it also\n"
              "releases the results kept for unique ids, unless a trace output is open.",
              1, {"key"}, 0)

}  // namespace

void dump(py::handle record) {
    static PyObject *k_dump = intern("dump");
    if (!is_own(k_dump, g_dump)) {
        // The name was rebound, so the replacement decides whether the record reaches the traces
        // and outputs at all.
        steal(PyObject_CallOneArg(global(k_dump), record.ptr()));
        return;
    }
    dump_own(record);
}

void init_traces(py::module_ &m) {
    py::dict ns;
    ns["__doc__"] = "A list of trace records, oldest first. A max_length of 0 or less does not limit the size of "
                    "the trace. pushed counts the records ever pushed (those held at creation included).";
    for (PyMethodDef *def : {&__init___def, &push_def, &pop_def, &peek_def, &clear_def, &__iter___def,
                             &__getitem___def, &__len___def}) {
        PyObject *meth = def_method(ns, def);
        // Must be the very object placed in the namespace, because push_into compares by identity.
        if (def == &push_def) g_push_meth = meth;
    }
    py::object cls = zc::make_class("Trace", "zut_instr.tape", py::make_tuple(zc::import("builtins").attr("object")), ns);
    m.attr("Trace") = cls;
    // An extra reference kept for the process, so the address compared in push_into stays valid.
    g_trace_cls = cls.inc_ref().ptr();

    // Creating the main trace reads ZUT_TRACE_SIZE, so the imports must have run before.
    py::object main = cls();
    py::dict traces;
    traces["<main>"] = main;
    m.attr("_traces") = traces;
    // The same object as the "<main>" entry at this point. Calling add_trace with a falsy key
    // later replaces the entry but not this name.
    m.attr("_trace") = main;

    def_function(m, &add_trace_def);
    def_function(m, &remove_trace_def);
    // Until this is set, tape::dump has no own function to compare with.
    g_dump = def_function(m, &dump_def);
    def_function(m, &trace_def);
    def_function(m, &clear_trace_def);
}

}  // namespace tape
