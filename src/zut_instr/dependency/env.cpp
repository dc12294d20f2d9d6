// The Env class: the interpreted environment, its queries, value metadata,
// table information, tuple form and item assignment.
#include "dep.hpp"



namespace dep {
namespace {

PyObject *g_tuplify = nullptr;  // the class's own tuplify (held for the process)

// True when `self.name` resolves to the class's original method (no override
// on a subclass or on the instance).
bool uses_original(py::handle self, const char *name, PyObject *orig) {
    PyObject *key = interned(name);
    PyObject **dict = _PyObject_GetDictPtr(self.ptr());
    if (dict && *dict) {
        int has = PyDict_Contains(*dict, key);
        if (has < 0) throw py::error_already_set();
        if (has) return false;
    }
    return _PyType_Lookup(Py_TYPE(self.ptr()), key) == orig;
}

py::object tuplify_impl(py::handle self, py::handle obj, bool direct);

py::object tuplify_step(py::handle self, py::handle obj, bool direct) {
    if (direct) return tuplify_impl(self, obj, true);
    return attr_of(self, "tuplify")(obj);
}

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
    self.attr("value_metadata_keys") = keys;
    self.attr("metadata") = py::dict();
    self.attr("table_info") = py::dict();
    self.attr("only_column_expr") = only_column_expr;
    if (truth(ignore_pc))
        self.attr("ignore_pc") = ignore_pc;
    else
        self.attr("ignore_pc") = global("zut_config").attr("ZUT_IGNORE_PC");
    return py::none();
}

py::object env_getitem(py::object self, py::object key) {
    py::object env = attr_of(self, "env");
    if (PyDict_Check(env.ptr())) {
        PyObject *v = PyDict_GetItemWithError(env.ptr(), key.ptr());
        if (!v) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return py::none();
        }
        return py::reinterpret_borrow<py::object>(v);
    }
    return attr_of(env, "get")(key);
}

py::object add_value_metadata(py::object self, py::object val, py::object metadata) {
    if (metadata.is_none()) metadata = attr_of(self, "metadata");
    if (!starts_with(val, "column:")) return py::none();
    py::object keys = attr_of(self, "value_metadata_keys");
    py::dict kept;
    for (auto kv : attr_of(metadata, "items")()) {
        py::object name = getitem(kv, 0);
        if (contains(keys, name)) kept[name] = getitem(kv, 1);
    }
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

py::object add_table_info(py::object self, py::object val, py::object columns, py::object pc) {
    py::object ti = attr_of(self, "table_info");
    if (!contains(ti, val))
        if (PyObject_SetItem(ti.ptr(), val.ptr(), new_set().ptr()) < 0) throw py::error_already_set();
    try {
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

py::object yield_value_metadata(py::object self, py::object val) {
    py::object vm = attr_of(self, "value_metadata");
    if (!contains(vm, val)) return py::dict();
    py::object entries = getitem(vm, val);
    return make_lazy([entries]() -> Step {
        py::object it = steal(PyObject_GetIter(entries.ptr()));
        return [it]() -> py::object {
            PyObject *raw = PyIter_Next(it.ptr());
            if (!raw) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return py::object();
            }
            py::object entry = py::reinterpret_steal<py::object>(raw);
            return steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), entry.ptr()));
        };
    });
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

py::object shrink(py::object self) {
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

py::object history(py::object self) {
    return make_lazy([self]() -> Step {
        py::object lenv = attr_of(self, "lenv");
        if (PyList_Check(lenv.ptr()) || PyTuple_Check(lenv.ptr())) {
            auto pos = std::make_shared<Py_ssize_t>(0);
            return [lenv, pos]() -> py::object {
                if (*pos >= length(lenv)) return py::object();
                return pair_of(getitem(lenv, (*pos)++));
            };
        }
        py::object it = steal(PyObject_GetIter(lenv.ptr()));
        return [it]() -> py::object {
            PyObject *raw = PyIter_Next(it.ptr());
            if (!raw) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return py::object();
            }
            return pair_of(py::reinterpret_steal<py::object>(raw));
        };
    });
}

py::object pairs(py::object self) {
    return make_lazy([self]() -> Step {
        py::object labels = steal(PyObject_GetIter(attr_of(self, "items")().ptr()));
        auto label = std::make_shared<py::object>();
        auto values = std::make_shared<py::object>();
        return [labels, label, values]() -> py::object {
            for (;;) {
                if (*values) {
                    PyObject *raw = PyIter_Next(values->ptr());
                    if (raw) return tup(*label, py::reinterpret_steal<py::object>(raw));
                    if (PyErr_Occurred()) throw py::error_already_set();
                    *values = py::object();
                }
                PyObject *raw = PyIter_Next(labels.ptr());
                if (!raw) {
                    if (PyErr_Occurred()) throw py::error_already_set();
                    return py::object();
                }
                py::object kv = pair_of(py::reinterpret_steal<py::object>(raw));
                *label = getitem(kv, 0);
                *values = steal(PyObject_GetIter(getitem(kv, 1).ptr()));
            }
        };
    });
}

}  // namespace

py::object tuplify(py::handle self, py::handle obj) {
    if (uses_original(self, "tuplify", g_tuplify)) return tuplify_impl(self, obj, true);
    return attr_of(self, "tuplify")(obj);
}

void bind_env_class(py::module_ &m) {
    const char *C = "Env";
    py::dict ns;
    add_method(ns, C, "__init__", py::cpp_function(&env_init, py::arg("self"), py::arg("only_column_expr") = true,
                                                   py::arg("ignore_pc") = py::none()));
    add_method(ns, C, "__getitem__", py::cpp_function(&env_getitem, py::arg("self"), py::arg("key")));
    add_method(ns, C, "add_value_metadata",
               py::cpp_function(&add_value_metadata, py::arg("self"), py::arg("val"),
                                py::arg("metadata") = py::none()));
    add_method(ns, C, "add_table_info",
               py::cpp_function(&add_table_info, py::arg("self"), py::arg("val"), py::arg("columns"), py::arg("pc")));
    add_method(ns, C, "yield_value_metadata",
               py::cpp_function(&yield_value_metadata, py::arg("self"), py::arg("val")));
    add_method(ns, C, "__setitem__",
               py::cpp_function(&env_setitem, py::arg("self"), py::arg("key"), py::arg("vals")));
    add_method(ns, C, "__len__", py::cpp_function(&env_len, py::arg("self")));
    add_method(ns, C, "__contains__", py::cpp_function(&env_contains, py::arg("self"), py::arg("item")));
    add_method(ns, C, "tuplify", py::cpp_function([](py::object self, py::object obj) {
                   return tuplify_impl(self, obj, uses_original(self, "tuplify", g_tuplify));
               }, py::arg("self"), py::arg("obj")));
    add_method(ns, C, "shrink", py::cpp_function(&shrink, py::arg("self")));
    add_method(ns, C, "history", py::cpp_function(&history, py::arg("self")));
    add_method(ns, C, "keys", py::cpp_function([](py::object self) { return attr_of(attr_of(self, "env"), "keys")(); },
                                               py::arg("self")));
    add_method(ns, C, "items",
               py::cpp_function([](py::object self) { return attr_of(attr_of(self, "env"), "items")(); },
                                py::arg("self"), py::doc("\n        yields pairs of key and the set of values\n        ")));
    add_method(ns, C, "pairs",
               py::cpp_function(&pairs, py::arg("self"), py::doc("\n        yields pairs of key and single value\n        ")));
    add_env_json_methods(ns);
    // Iterating an Env walks its labels (as keys() does), so it always ends.
    add_method(ns, C, "__iter__",
               py::cpp_function([](py::object self) { return steal(PyObject_GetIter(attr_of(self, "env").ptr())); },
                                py::arg("self")));
    PyObject *orig = PyDict_GetItemString(ns.ptr(), "tuplify");
    Py_INCREF(orig);
    g_tuplify = orig;
    m.attr("Env") = zc::make_class("Env", "zut_instr.dependency", py::make_tuple(), ns);
}

}  // namespace dep
