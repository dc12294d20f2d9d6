// The Env class: the interpreted environment, its queries, value metadata,
// table information, tuple form and item assignment.
#include "dep.hpp"

namespace dep {
namespace {

PyObject *g_tuplify = nullptr;  // the class's own tuplify (kept for the process)

// True when `self.tuplify` is the class's own method (no override on a
// subclass or on the instance).
bool own_tuplify(py::handle self) { return zc::uses_own_method(self, interned("tuplify"), g_tuplify); }

// Declared ahead because tuplify_step and tuplify_impl call each other.
py::object tuplify_impl(py::handle self, py::handle obj, bool direct);

// Converts one nested element. With direct set it stays in C++; otherwise it goes through
// self.tuplify, so an override also sees the inner elements.
py::object tuplify_step(py::handle self, py::handle obj, bool direct) {
    if (direct) return tuplify_impl(self, obj, true);
    return attr_of(self, "tuplify")(obj);
}

// Turns lists into tuples and dicts into tuples of pairs sorted by key, so dicts with equal
// content give equal results: {"lineno": 3, "filename": "a.py"} becomes (("filename", "a.py"),
// ("lineno", 3)). Anything else comes back as it is, tuples included, so a list inside a tuple is
// not converted.
py::object tuplify_impl(py::handle self, py::handle obj, bool direct) {
    if (PyList_Check(obj.ptr())) {
        RecursionGuard guard(" in Env.tuplify");
        py::list out;
        for (auto e : obj) out.append(tuplify_step(self, e, direct));
        return untrack(steal(PyList_AsTuple(out.ptr())));
    }
    if (PyDict_Check(obj.ptr())) {
        RecursionGuard guard(" in Env.tuplify");
        py::list out;
        // The sort compares keys only, so the values need no ordering, but keys that cannot be
        // compared with each other raise an error.
        for (auto kv : sorted_by_item(py::list(attr_of(obj, "items")()), 0)) out.append(tup(getitem(kv, 0), tuplify_step(self, getitem(kv, 1), direct)));
        return untrack(steal(PyList_AsTuple(out.ptr())));
    }
    return py::reinterpret_borrow<py::object>(obj);
}

py::object env_init(py::object self, py::object only_column_expr, py::object ignore_pc) {
    self.attr("env") = py::dict();
    self.attr("lenv") = py::list();
    self.attr("senv") = new_set();
    self.attr("value_metadata") = py::dict();
    py::list keys;
    keys.append(py::str("filename"));
    keys.append(py::str("lineno"));
    // These names decide which metadata entries add_value_metadata keeps; the rest are left out of
    // its snapshots.
    self.attr("value_metadata_keys") = keys;
    self.attr("metadata") = py::dict();
    self.attr("table_info") = py::dict();
    self.attr("only_column_expr") = only_column_expr;
    // A false value as well as None falls back to ZUT_IGNORE_PC, which is read when the Env is
    // created.
    if (truth(ignore_pc))
        self.attr("ignore_pc") = ignore_pc;
    else
        self.attr("ignore_pc") = global("zut_config").attr("ZUT_IGNORE_PC");
    return py::none();
}

// An absent label gives None and no KeyError, so callers that iterate the result test for the
// label first.
py::object env_getitem(py::object self, py::object key) {
    py::object env = attr_of(self, "env");
    if (PyDict_Check(env.ptr())) {
        PyObject *v = PyDict_GetItemWithError(env.ptr(), key.ptr());
        if (!v) {
            // A null result means either an absent key or a failed lookup, such as an unhashable
            // key; only the pending error tells them apart.
            if (PyErr_Occurred()) throw py::error_already_set();
            return py::none();
        }
        return py::reinterpret_borrow<py::object>(v);
    }
    return attr_of(env, "get")(key);
}

// Records where a column label was seen, from the given metadata or, when that is None, from the
// Env's current metadata. Labels without the "column:" prefix are ignored.
py::object add_value_metadata(py::object self, py::object val, py::object metadata) {
    if (metadata.is_none()) metadata = attr_of(self, "metadata");
    if (!starts_with(val, "column:")) return py::none();
    py::object keys = attr_of(self, "value_metadata_keys");
    py::dict kept;
    for (auto kv : attr_of(metadata, "items")()) {
        py::object name = getitem(kv, 0);
        if (contains(keys, name)) kept[name] = getitem(kv, 1);
    }
    // The snapshot has to be hashable to go into the label's set. As a sorted tuple it also makes
    // a repeat of the same filename and lineno collapse into one entry.
    py::object snapshot = tuplify(self, kept);
    py::object vm = attr_of(self, "value_metadata");
    if (contains(vm, val)) {
        set_add(getitem(vm, val), snapshot);
    } else {
        py::object s = new_set();
        set_add(s, snapshot);
        if (PyObject_SetItem(vm.ptr(), val.ptr(), s.ptr()) < 0) throw py::error_already_set();
    }
    return py::none();
}

// Keeps, for each label, a set of (columns, pc) pairs, so the same columns at the same pc are
// stored once, while a different pc adds another pair.
py::object add_table_info(py::object self, py::object val, py::object columns, py::object pc) {
    py::object ti = attr_of(self, "table_info");
    if (!contains(ti, val))
        if (PyObject_SetItem(ti.ptr(), val.ptr(), new_set().ptr()) < 0) throw py::error_already_set();
    try {
        // A list of columns cannot be hashed as part of a set member, hence the conversion. A
        // TypeError arises here when columns is not iterable or when one of its names is
        // unhashable.
        py::object cols = PyTuple_Check(columns.ptr()) ? columns : steal(PySequence_Tuple(columns.ptr()));
        set_add(getitem(ti, val), tup(cols, pc));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        // The diagnostic goes to standard error: standard output may carry the trace.
        py::object text = py::str("val = ") + py::str(text_of(val)) + py::str(", columns = ") + py::str(text_of(columns));
        py::object stderr_ = zc::import("sys").attr("stderr");
        zc::import("builtins").attr("print")(text, py::arg("file") = stderr_);
        throw;
    }
    return py::none();
}

// The value metadata entries of one label, each as a new dict.
struct MetadataSteps {
    // entries is the label's stored set, not a copy; it is the iterator over that set and stays
    // empty until the first step.
    py::object entries, it;

    py::object next() {
        if (!it) it = iter_of(entries);
        py::object entry = next_of(it);
        if (!entry) return entry;
        // A snapshot such as (("filename", "a.py"), ("lineno", 3)) becomes a dict again. Being new
        // each time, it can be changed by the caller without touching the stored tuple.
        return steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), entry.ptr()));
    }
    // Reports the held references to the cyclic collector, so that a cycle through an unfinished
    // iterator can be found. A new object field must be added here too.
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, entries, it); }
};

py::object yield_value_metadata(py::object self, py::object val) {
    py::object vm = attr_of(self, "value_metadata");
    // An unknown label gives an empty dict, which iterates as nothing, so callers can loop over
    // either result.
    if (!contains(vm, val)) return py::dict();
    return zc::lazy_iter(std::make_unique<MetadataSteps>(MetadataSteps{getitem(vm, val), {}}));
}

py::object env_len(py::object self) { return py::int_(length(attr_of(self, "env"))); }

py::object env_contains(py::object self, py::object item) {
    return py::bool_(contains(attr_of(self, "env"), item));
}

// An entry of two items (a list, a tuple or any iterable) as a new tuple.
py::object pair_of(py::handle entry) {
    py::object a, b;
    unpack2(entry, a, b);
    return tup(a, b);
}

// Drops everything but "column:" labels from both the mapping and the history, and returns the
// same Env so that calls can be chained. Value metadata and table information stay as they are.
py::object shrink(py::object self) {
    // Survivors go into a new dict because removing keys from a dict while walking it raises an
    // error. The value sets themselves are carried over, not copied.
    py::dict kept;
    for (auto kv : attr_of(attr_of(self, "env"), "items")()) {
        py::object label = getitem(kv, 0);
        if (starts_with(label, "column:")) kept[label] = getitem(kv, 1);
    }
    self.attr("env") = kept;
    py::list hist;
    for (auto entry : attr_of(self, "lenv")) {
        py::object pair = pair_of(entry);
        if (starts_with(getitem(pair, 0), "column:")) hist.append(pair);
    }
    self.attr("lenv") = hist;
    return self;
}

// The history pairs, read from `lenv` as it is when the first one is asked
// for: a list or tuple by position (so entries appended meanwhile are
// reached), anything else through its iterator.
struct HistorySteps {
    py::object self;  // until the first step
    py::object lenv, it;
    Py_ssize_t pos = 0;

    py::object next() {
        if (self) {
            lenv = attr_of(self, "lenv");
            // Once lenv is held the Env is no longer needed; clearing self also marks the first
            // step as done.
            self = py::object();
            if (!PyList_Check(lenv.ptr()) && !PyTuple_Check(lenv.ptr())) it = iter_of(lenv);
        }
        if (!it) {
            // The length is read again at every step, which is what lets entries appended during
            // the walk be reached. An empty object ends the iteration.
            if (pos >= length(lenv)) return py::object();
            return pair_of(getitem(lenv, pos++));
        }
        py::object entry = next_of(it);
        // The end of the iterator arrives as an empty object and must be passed on before pair_of
        // tries to unpack it.
        return entry ? pair_of(entry) : entry;
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, self, lenv, it); }
};

py::object history(py::object self) { return zc::lazy_iter(std::make_unique<HistorySteps>(HistorySteps{self, {}, {}})); }

// (label, value) for every value of every label, from items() as it is when
// the first pair is asked for.
struct PairsSteps {
    py::object self;  // until the first step
    py::object labels, label, values;

    py::object next() {
        if (self) {
            labels = iter_of(attr_of(self, "items")());
            self = py::object();
        }
        // Loops until a value turns up, because returning an empty object would end the whole
        // iteration. A label with no values is thus skipped: {a: {1, 2}, b: {}, c: {3}} gives two
        // pairs for a and one for c.
        for (;;) {
            if (values) {
                if (py::object v = next_of(values)) return tup(label, v);
                values = py::object();
            }
            py::object kv = next_of(labels);
            if (!kv) return kv;
            kv = pair_of(kv);
            label = getitem(kv, 0);
            values = iter_of(getitem(kv, 1));
        }
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, self, labels, label, values); }
};

py::object pairs(py::object self) { return zc::lazy_iter(std::make_unique<PairsSteps>(PairsSteps{self, {}, {}, {}})); }

}  // namespace

// For C++ callers: the override test is made once at the top, and without an override the whole
// nested value is converted with no further method lookups.
py::object tuplify(py::handle self, py::handle obj) {
    if (own_tuplify(self)) return tuplify_impl(self, obj, true);
    return attr_of(self, "tuplify")(obj);
}

// Collects the methods in one namespace dict and builds the class from it last, so every addition
// to ns, the JSON methods included, has to come before make_class.
void bind_env_class(py::module_ &m) {
    py::dict ns;
    native.def(ns, "Env.__init__", {"self", "only_column_expr=True", "ignore_pc=None"}, &env_init);
    native.def(ns, "Env.__getitem__", {"self", "key"}, &env_getitem);
    native.def(ns, "Env.add_value_metadata", {"self", "val", "metadata=None"}, &add_value_metadata);
    native.def(ns, "Env.add_table_info", {"self", "val", "columns", "pc"}, &add_table_info);
    native.def(ns, "Env.yield_value_metadata", {"self", "val"}, &yield_value_metadata);
    native.def(ns, "Env.__setitem__", {"self", "key", "vals"}, &env_setitem);
    native.def(ns, "Env.__len__", {"self"}, &env_len);
    native.def(ns, "Env.__contains__", {"self", "item"}, &env_contains);
    native.def(ns, "Env.tuplify", {"self", "obj"}, +[](py::object self, py::object obj) {
        // When an override calls this base method, own_tuplify is false and the nested elements go
        // back through the override.
        return tuplify_impl(self, obj, own_tuplify(self));
    });
    native.def(ns, "Env.shrink", {"self"}, &shrink);
    native.def(ns, "Env.history", {"self"}, &history);
    native.def(ns, "Env.keys", {"self"}, +[](py::object self) { return attr_of(attr_of(self, "env"), "keys")(); });
    native.def(ns, "Env.items", {"self"}, +[](py::object self) { return attr_of(attr_of(self, "env"), "items")(); },
                         "\n        yields pairs of key and the set of values\n        ");
    native.def(ns, "Env.pairs", {"self"}, &pairs, "\n        yields pairs of key and single value\n        ");
    add_env_json_methods(ns);
    // Iterating an Env walks its labels (as keys() does), so it always ends.
    native.def(ns, "Env.__iter__", {"self"}, +[](py::object self) { return iter_of(attr_of(self, "env")); });
    g_tuplify = py::object(ns["tuplify"]).release().ptr();  // a reference of its own, taken from the accessor's
    m.attr("Env") = zc::make_class("Env", "zut_instr.dependency", py::make_tuple(), ns);
}

}  // namespace dep
