// The Env's JSON form: dump_json writes it, load_json reads it back.
#include "dep.hpp"

namespace dep {
namespace {

// The encoder's fallback for values it cannot write: numpy scalars become the
// matching Python numbers; anything else goes to the caller's own `default`,
// or fails as the encoder would.
py::object numpy_aware(py::handle user_default, py::object o) {
    // PyImport_GetModule finds numpy only if the process has already imported it, and never
    // imports it. When it is not loaded, no value can be a numpy scalar and the checks are
    // skipped.
    PyObject *np = PyImport_GetModule(interned("numpy"));
    if (np) {
        py::object numpy = py::reinterpret_steal<py::object>(np);
        // numpy's bool_ is not one of its integer types, so it needs its own test. It becomes True
        // or False, not 1 or 0.
        if (py::isinstance(o, numpy.attr("bool_"))) return py::bool_(truth(o));
        if (py::isinstance(o, numpy.attr("integer"))) return steal(PyNumber_Index(o.ptr()));
        if (py::isinstance(o, numpy.attr("floating"))) return steal(PyNumber_Float(o.ptr()));
    } else if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    // The caller's `default` runs only after the numpy tests, so it never sees a numpy scalar.
    // What it returns goes back to the encoder, which writes it in place of the value.
    if (!user_default.is_none()) return steal(PyObject_CallOneArg(user_default.ptr(), o.ptr()));
    PyErr_Format(PyExc_TypeError, "Object of type %s is not JSON serializable", Py_TYPE(o.ptr())->tp_name);
    throw py::error_already_set();
}
py::object numpy_aware_default(py::object user_default) {
    return native.closure("Env.dump_json.<locals>.default", {"o"}, user_default, &numpy_aware);
}

// JSON has no set, so each set is written as a list, in the set's own iteration order.
py::list list_of(py::handle s) { return py::list(py::reinterpret_borrow<py::object>(s)); }

// Every section except `metadata` and `history` is copied into new containers before encoding, so
// the Env's own attributes stay as they are.
py::object dump_json(py::object self, py::dict kwargs) {
    py::object json = global("json");
    py::object dumps = json.attr("dumps");
    py::dict doc;
    doc["metadata"] = attr_of(self, "metadata");
    for (const char *field : {"value_metadata", "table_info"}) {
        py::dict out;
        // JSON object keys must be text, so each key is itself encoded: ("a", 1) becomes the key
        // text '["a", 1]'. load_json decodes it with a second loads.
        for (auto kv : attr_of(attr_of(self, field), "items")()) out[dumps(getitem(kv, 0))] = list_of(getitem(kv, 1));
        doc[field] = out;
    }
    py::dict env;
    // Unlike the two tables above, `env` keeps its keys unencoded, and load_json uses them
    // directly.
    for (auto kv : attr_of(attr_of(self, "env"), "items")()) env[getitem(kv, 0)] = list_of(getitem(kv, 1));
    doc["env"] = env;
    doc["history"] = attr_of(self, "lenv");
    doc["senv"] = list_of(attr_of(self, "senv"));
    py::dict options;
    // The options are copied so that the `default` added below does not end up in `kwargs`.
    for (auto kv : kwargs) options[kv.first] = kv.second;
    // A caller who passes `cls` brings a whole encoder, which then decides alone what to do with
    // unknown values.
    if (!options.contains("cls")) {
        py::object user = options.contains("default") ? py::object(options["default"]) : py::object(py::none());
        options["default"] = numpy_aware_default(user);
    }
    return dumps(doc, **options);
}

py::object load_json(py::object self, py::object text) {
    py::object json = global("json");
    py::object loads = json.attr("loads");
    py::object data = loads(text);

    py::object metadata = getitem(data, py::str("metadata"));
    // The executed-lines trail holds (line, pc) pairs; JSON gave them back as lists.
    if (PyDict_Check(metadata.ptr())) {
        // Held: replacing a pair may run its __del__, which may drop the trail.
        py::object lines = zc::borrow(PyDict_GetItemString(metadata.ptr(), "executed_lines"));
        if (lines && PyList_Check(lines.ptr())) {
            // The size is read again on each round, because code run by a replaced item may
            // shorten the list.
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.ptr()); ++i) {
                PyObject *p = PyList_GET_ITEM(lines.ptr(), i);
                if (!PyList_Check(p)) continue;
                // The tuple is complete before the slot changes, since `p` is only borrowed from
                // the list. PyList_SetItem then takes over the reference that release() gives up.
                // For example, [[12, 0]] becomes [(12, 0)].
                py::object pair = steal(PyList_AsTuple(p));
                if (PyList_SetItem(lines.ptr(), i, pair.release().ptr()) < 0) throw py::error_already_set();
            }
        }
    }
    self.attr("metadata") = metadata;

    py::dict vm;
    for (auto kv : attr_of(getitem(data, py::str("value_metadata")), "items")()) {
        // A decoded key such as ["a", 1] is a list, which cannot be a dict key, so it is turned
        // back into a tuple.
        py::object key = tuplify(self, loads(getitem(kv, 0)));
        py::object s = steal(PySet_New(nullptr));
        for (auto m : getitem(kv, 1))
            if (PySet_Add(s.ptr(), tuplify(self, m).ptr()) < 0) throw py::error_already_set();
        vm[key] = s;
    }
    self.attr("value_metadata") = vm;

    py::dict ti;
    for (auto kv : attr_of(getitem(data, py::str("table_info")), "items")()) {
        py::object key = tuplify(self, loads(getitem(kv, 0)));
        py::object s = steal(PySet_New(nullptr));
        for (auto cp : getitem(kv, 1)) {
            // Column names that are tuples (several header levels) come back as
            // tuples too, so every table entry written can be read back.
            py::object cols = getitem(cp, 0);
            py::object names = PyList_Check(cols.ptr()) ? tuplify(self, cols) : steal(PySequence_Tuple(cols.ptr()));
            py::object pair = py::make_tuple(names, getitem(cp, 1));
            if (PySet_Add(s.ptr(), pair.ptr()) < 0) throw py::error_already_set();
        }
        ti[key] = s;
    }
    self.attr("table_info") = ti;

    py::dict env;
    for (auto kv : attr_of(getitem(data, py::str("env")), "items")())
        env[getitem(kv, 0)] = steal(PySet_New(tuplify(self, getitem(kv, 1)).ptr()));
    self.attr("env") = env;

    // `history` goes back to `lenv` as a list, which keeps its order, while `senv` becomes a set
    // again.
    self.attr("lenv") = steal(PySequence_List(tuplify(self, getitem(data, py::str("history"))).ptr()));
    self.attr("senv") = steal(PySet_New(tuplify(self, getitem(data, py::str("senv"))).ptr()));
    return self;
}

}  // namespace

void add_env_json_methods(py::dict ns) {
    native.def(ns, "Env.dump_json", {"self", "**kwargs"}, &dump_json);
    native.def(ns, "Env.load_json", {"self", "text"}, &load_json);
}

}  // namespace dep
