// Record writers: each builds one record list, ending with the record
// counter read after its objects were encoded, and hands it to dump.
#include "fastcall.hpp"

#include <vector>

namespace tape {

namespace {

// The function object that init_writers installs as write_call; the C++ entry point below compares
// the module's current write_call with it to see whether Python code has replaced it.
PyObject *g_write_call = nullptr;

// NAME serves twice, in the accessor k_NAME() and as the text in the record, so renaming a kind
// also changes what is written.
#define TAPE_KIND(NAME) TAPE_INTERNED(k_##NAME, #NAME)
TAPE_KIND(meta)
TAPE_KIND(line)
TAPE_KIND(ini)
TAPE_KIND(get)
TAPE_KIND(set)
TAPE_KIND(call)

// Builds [kind, parts..., pc] and dumps it.
void record(PyObject *kind, std::initializer_list<py::handle> parts) {
    // The two extra slots hold the kind and the counter: write_lineno passes one part and gets a
    // list of three. PyList_SET_ITEM steals a reference, hence each release().
    py::object rec = steal(PyList_New(static_cast<Py_ssize_t>(parts.size()) + 2));
    PyList_SET_ITEM(rec.ptr(), 0, borrow(kind).release().ptr());
    Py_ssize_t i = 1;
    for (py::handle h : parts) PyList_SET_ITEM(rec.ptr(), i++, py::reinterpret_borrow<py::object>(h).release().ptr());
    // Read last, so callers must finish encoding before they call record; otherwise the counter
    // would miss what encoding adds to it.
    PyList_SET_ITEM(rec.ptr(), i, pc().release().ptr());
    dump(rec);
}

// Calls f(key, value) for every item of a mapping, in its order.
template <class F>
void for_items(PyObject *mapping, F &&f) {
    // Only an exact dict takes the fast path, because a subclass may override items(). During
    // PyDict_Next, f must not add or remove keys of the mapping.
    if (PyDict_CheckExact(mapping)) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(mapping, &pos, &k, &v)) {
            // PyDict_Next lends its references; own ones keep key and value alive while f runs
            // code that might drop them from the dict.
            py::object kk = borrow(k), vv = borrow(v);
            f(kk.ptr(), vv.ptr());
        }
        return;
    }
    py::object items = steal(PyObject_CallMethod(mapping, "items", nullptr));
    py::object it = steal(PyObject_GetIter(items.ptr()));
    while (PyObject *pair = PyIter_Next(it.ptr())) {
        py::object p = steal(pair);
        py::object k = steal(PySequence_GetItem(pair, 0)), v = steal(PySequence_GetItem(pair, 1));
        f(k.ptr(), v.ptr());
    }
    // PyIter_Next returns null both at the end and on an error, so only this check tells a
    // finished loop from a failed one.
    if (PyErr_Occurred()) rethrow();
}

template <class F>
void for_each(PyObject *iterable, F &&f) {
    py::object it = steal(PyObject_GetIter(iterable));
    while (PyObject *item = PyIter_Next(it.ptr())) {
        py::object i = steal(item);
        f(i.ptr());
    }
    if (PyErr_Occurred()) rethrow();
}

// mapping.get(key) (new reference; None when absent).
py::object get(PyObject *mapping, PyObject *key) {
    if (PyDict_CheckExact(mapping)) {
        // A null without an error means the key is absent and gives None; a failing hash or
        // comparison is raised instead of passing for absence.
        PyObject *v = PyDict_GetItemWithError(mapping, key);
        if (!v && PyErr_Occurred()) rethrow();
        return v ? borrow(v) : py::none();
    }
    return steal(PyObject_CallMethod(mapping, "get", "O", key));
}

// The stack listing of call records under ZUT_DEBUG: "function@file:line",
// innermost first.
py::object frames() {
    // Off by default in cost as well: unless the setting is true, the stack is not walked and the
    // record carries None in this place.
    if (!truthy(setting("ZUT_DEBUG").ptr())) return py::none();
    static PyObject *k_inspect = intern("inspect");
    // The context argument 0 makes inspect.stack skip loading source lines, which are not used
    // here.
    py::object stack = steal(PyObject_CallMethod(global(k_inspect), "stack", "i", 0));
    py::object out = steal(PyList_New(0));
    for_each(stack.ptr(), [&](PyObject *entry) {
        py::object fn = steal(PyObject_GetAttrString(entry, "function"));
        py::object file = steal(PyObject_GetAttrString(entry, "filename"));
        py::object line = steal(PyObject_GetAttrString(entry, "lineno"));
        // Each %S takes str() of its object, giving for example "main@/tmp/a.py:12".
        py::object text = steal(PyUnicode_FromFormat("%S@%S:%S", fn.ptr(), file.ptr(), line.ptr()));
        if (PyList_Append(out.ptr(), text.ptr()) < 0) rethrow();
    });
    return out;
}

// Encodes inputs and outputs into fresh containers and records them. A null handle and None both
// count as not given and leave the container empty, so a call record has eight elements whatever
// was passed: kind, name, four containers, frames and counter.
void write_call_own(py::handle fname, py::handle ics, py::handle ocs, py::handle ios, py::handle oos,
                    py::handle ios_repr, bool use_name) {
    auto given = [](py::handle h) { return h && !h.is_none(); };
    NoInstr quiet;  // nothing that encoding runs is recorded
    py::object ics2 = steal(PyDict_New()), ocs2 = steal(PyList_New(0)), ios2 = steal(PyDict_New()),
               oos2 = steal(PyList_New(0));
    if (given(ics))
        for_items(ics.ptr(), [&](PyObject *k, PyObject *v) { set_item(ics2.ptr(), k, enccol(v).ptr()); });
    if (given(ocs))
        for_each(ocs.ptr(), [&](PyObject *c) {
            if (PyList_Append(ocs2.ptr(), enccol(c).ptr()) < 0) rethrow();
        });
    if (given(ios)) {
        // Without ios_repr an empty dict stands in, so the lookup below yields None for each name.
        py::object reprs = given(ios_repr) ? borrow(ios_repr.ptr()) : steal(PyDict_New());
        for_items(ios.ptr(), [&](PyObject *k, PyObject *v) {
            // Input objects are encoded with the flag fixed at true; use_name affects the output
            // objects only.
            set_item(ios2.ptr(), k, encobj(v, get(reprs.ptr(), k), true).ptr());
        });
    }
    if (given(oos))
        for_each(oos.ptr(), [&](PyObject *o) {
            if (PyList_Append(oos2.ptr(), encobj(o, py::handle(), use_name).ptr()) < 0) rethrow();
        });
    py::object fr = frames();
    record(k_call(), {fname, ics2, ocs2, ios2, oos2, fr});
}

// Python callables cannot be passed a null handle, so an omitted argument becomes None.
py::object none_if_null(PyObject *p) { return p ? borrow(p) : py::none(); }

// The metadata goes into the record as it is, without encobj; write_lineno does the same with its
// number.
py::object write_metadata_body(PyObject **a) {
    record(k_meta(), {a[0]});
    return py::none();
}
TAPE_FUNCTION(write_metadata, "(metadata)", "Writes a \"meta\" record.", 1, {"metadata"}, 1)

py::object write_lineno_body(PyObject **a) {
    record(k_line(), {a[0]});
    return py::none();
}
TAPE_FUNCTION(write_lineno, "(lineno)", "Writes a \"line\" record.", 1, {"lineno"}, 1)

py::object write_ini_body(PyObject **a) {
    NoInstr quiet;
    // Encoded in its own statement ahead of record, so the counter is read afterwards. The names
    // are stored unencoded.
    py::object enc = encobj(a[1]);
    record(k_ini(), {a[0], enc});
    return py::none();
}
TAPE_FUNCTION(write_ini, "(names, obj)", "Writes an \"ini\" record.", 2, {"names", "obj"}, 2)

void access_record(PyObject *kind, PyObject **a) {
    // Shared by get and set, which differ only in kind. The guard covers the encoding of both
    // objects; the name is stored as given.
    NoInstr quiet;
    py::object obj = encobj(a[1]);
    py::object tbl = encobj(a[2]);
    record(kind, {a[0], obj, tbl});
}

py::object write_get_body(PyObject **a) {
    access_record(k_get(), a);
    return py::none();
}
TAPE_FUNCTION(write_get, "(name, obj, tblobj)", "Writes a \"get\" record.", 3, {"name", "obj", "tblobj"}, 3)

py::object write_set_body(PyObject **a) {
    access_record(k_set(), a);
    return py::none();
}
TAPE_FUNCTION(write_set, "(name, obj, tblobj)", "Writes a \"set\" record.", 3, {"name", "obj", "tblobj"}, 3)

py::object write_call_body(PyObject **a) {
    // An optional argument left out arrives as null: write_call_own treats that as not given, and
    // use_name then defaults to true.
    write_call_own(a[0], a[1], a[2], a[3], a[4], a[5], a[6] ? truthy(a[6]) : true);
    return py::none();
}
TAPE_FUNCTION(write_call, "(fname, ics=None, ocs=None, ios=None, oos=None, ios_repr=None, use_name=True)",
              "Writes a \"call\" record.", 7, {"fname", "ics", "ocs", "ios", "oos", "ios_repr", "use_name"}, 1)

py::object write_call_with_argdic_body(PyObject **a) {
    write_call_with_argdic(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7] ? truthy(a[7]) : true);
    return py::none();
}
TAPE_FUNCTION(write_call_with_argdic, "(fname, argdic, ics, ocs, ios, oos, ios_repr, use_name=True)",
              "Writes a \"call\" record whose inputs are the arguments of argdic named in ics and ios.", 8,
              {"fname", "argdic", "ics", "ocs", "ios", "oos", "ios_repr", "use_name"}, 7)

}  // namespace

// Entry point for C++ callers that honours a write_call replaced from Python. A replacement may
// call the original function safely from recursion, since write_call_body goes to write_call_own
// and not back through here.
void write_call(py::handle fname, py::handle ics, py::handle ocs, py::handle ios, py::handle oos, py::handle ios_repr,
                bool use_name) {
    static PyObject *k_write_call = intern("write_call");
    if (!is_own(k_write_call, g_write_call)) {
        py::object f = borrow(global(k_write_call));
        f(fname, none_if_null(ics.ptr()), none_if_null(ocs.ptr()), none_if_null(ios.ptr()), none_if_null(oos.ptr()),
          none_if_null(ios_repr.ptr()), py::bool_(use_name));
        return;
    }
    write_call_own(fname, ics, ocs, ios, oos, ios_repr, use_name);
}

void write_call_with_argdic(py::handle fname, py::handle argdic, py::handle ics, py::handle ocs, py::handle ios,
                            py::handle oos, py::handle ios_repr, bool use_name) {
    // The names are taken as sets first (None is not accepted), and the
    // entries are selected in argdic order, so records come out the same in
    // every run.
    py::object ics_names = steal(PySet_New(none_if_null(ics.ptr()).ptr()));
    // PySet_New(null) would quietly make an empty set; turning null into None first makes it raise
    // a TypeError.
    py::object ios_names = steal(PySet_New(none_if_null(ios.ptr()).ptr()));
    py::object ics2 = steal(PyDict_New()), ios2 = steal(PyDict_New());
    for_items(argdic.ptr(), [&](PyObject *k, PyObject *v) {
        // With argdic {"a": 1, "b": 2, "c": 3}, ics ["c", "a"] and ios ["b"], ics2 becomes {"a":
        // 1, "c": 3} and ios2 {"b": 2}. A name in both sets is entered twice, and one missing from
        // argdic adds nothing.
        int in_ics = PySet_Contains(ics_names.ptr(), k);
        if (in_ics < 0) rethrow();
        if (in_ics) set_item(ics2.ptr(), k, v);
        int in_ios = PySet_Contains(ios_names.ptr(), k);
        if (in_ios < 0) rethrow();
        if (in_ios) set_item(ios2.ptr(), k, v);
    });
    // Goes through write_call and not write_call_own, so a Python replacement sees these calls
    // too.
    write_call(fname, ics2, ocs, ios2, oos, ios_repr, use_name);
}

void init_writers(py::module_ &m) {
    for (PyMethodDef *def : {&write_metadata_def, &write_lineno_def, &write_ini_def, &write_get_def, &write_set_def})
        def_function(m, def);
    // Defined apart from the loop because its function object is kept for the comparison in
    // write_call.
    g_write_call = def_function(m, &write_call_def);
    def_function(m, &write_call_with_argdic_def);
}

}  // namespace tape
