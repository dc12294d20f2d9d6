// Building a Dependency graph from trace records: the edge builders, the
// synthetic node names, the builders of "call", "ini", "get" and "set"
// records, object-node elimination, the text trace reader (CallTracer) and
// the analyser (DependencyAnalyzer).
#include "graph.hpp"

#include <initializer_list>
#include <vector>

namespace dep {

PyObject *internal_marker() {
    static PyObject *marker = PyCapsule_New(reinterpret_cast<void *>(&internal_marker), "zut_instr.dependency.eliminate", nullptr);
    return marker;
}

// A label's part in a merged label: None and the empty text count as empty;
// a label that is not text (an argument position of an in-memory trace)
// takes its text form, so that it is kept instead of failing the merge.
static py::object label_text(py::handle l) {
    if (PyUnicode_Check(l.ptr())) return py::reinterpret_borrow<py::object>(l);
    if (l.is_none()) return py::str("");
    return text_of(l);
}

py::object merge_labels(py::handle l1, py::handle l2) {
    py::object text = steal(PyUnicode_Concat(label_text(l1).ptr(), interned(",")));
    text = steal(PyUnicode_Concat(text.ptr(), label_text(l2).ptr()));
    if (starts_with(text, ",")) text = steal(PySequence_GetSlice(text.ptr(), 1, PY_SSIZE_T_MAX));
    Py_ssize_t n = length(text);
    if (n > 0 && PyUnicode_READ_CHAR(text.ptr(), n - 1) == ',') text = steal(PySequence_GetSlice(text.ptr(), 0, n - 1));
    return text;
}

namespace {

// The arguments of one call matched to the parameter names, by position or
// keyword; trailing parameters take their defaults.
std::vector<py::object> match_args(const zc::CallArgs &a, const char *fname, const std::vector<const char *> &names,
                                   const std::vector<py::object> &defaults) {
    size_t n = names.size();
    std::vector<py::object> out(n);
    if (static_cast<size_t>(a.nargs()) > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given", fname, n, a.nargs());
        throw py::error_already_set();
    }
    for (Py_ssize_t i = 0; i < a.nargs(); ++i) out[i] = py::reinterpret_borrow<py::object>(a.arg(i));
    for (Py_ssize_t k = 0; k < a.nkw(); ++k) {
        size_t i = 0;
        while (i < n && PyUnicode_CompareWithASCIIString(a.kwname(k), names[i]) != 0) ++i;
        if (i == n) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, a.kwname(k));
            throw py::error_already_set();
        }
        if (out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, names[i]);
            throw py::error_already_set();
        }
        out[i] = py::reinterpret_borrow<py::object>(a.kwvalue(k));
    }
    size_t first_default = n - defaults.size();
    for (size_t i = 0; i < n; ++i) {
        if (out[i]) continue;
        if (i >= first_default) {
            out[i] = defaults[i - first_default];
            continue;
        }
        PyErr_Format(PyExc_TypeError, "%s() missing required argument: '%s'", fname, names[i]);
        throw py::error_already_set();
    }
    return out;
}

}  // namespace

py::object native_fn(const char *qualname, std::vector<const char *> names, std::vector<py::object> defaults,
                     ArgsBody body) {
    std::string q(qualname);
    std::string fname = q.substr(q.rfind('.') == std::string::npos ? 0 : q.rfind('.') + 1);
    return zc::make_function(
        [fname, names = std::move(names), defaults = std::move(defaults), body = std::move(body)](
            const zc::CallArgs &a) -> py::object {
            auto args = match_args(a, fname.c_str(), names, defaults);
            return body(args);
        },
        qualname, "zut_instr.dependency");
}

namespace {


py::object add_edges(py::object d, py::object srcs, py::object dsts, py::object label) {
    py::object outer = iter_of(srcs);
    while (py::object s = next_of(outer)) {
        py::object inner = iter_of(dsts);
        while (py::object t = next_of(inner)) add_edge(d, s, t, label);
    }
    return py::none();
}

py::object nodes_of_obj(py::object obj) {
    py::list out;
    out.append(PyDict_Check(obj.ptr()) ? objlabel(obj) : obj);
    return std::move(out);
}

py::object add_objs(py::object d, py::object src, py::object dst, py::object label) {
    py::object srcs = global("nodes_of_obj")(src);
    py::object dsts = global("nodes_of_obj")(dst);
    global("add_edges")(d, srcs, dsts, label);
    return py::none();
}

py::object uniqnode(py::object label) {
    py::object name = py::str("{0}:{1}").format(label, global("node_num"));
    py::object next = steal(PyNumber_Add(global("node_num").ptr(), py::int_(1).ptr()));
    if (PyDict_SetItemString(g_dict, "node_num", next.ptr()) < 0) throw py::error_already_set();
    return name;
}

// None is one object for the whole process: a node of its own would join
// every call that took or gave None.  Each occurrence gets a fresh node.
bool is_none_value(py::handle obj) {
    if (!PyDict_Check(obj.ptr())) return false;
    PyObject *type = PyDict_GetItemWithError(obj.ptr(), interned("type"));
    if (!type && PyErr_Occurred()) throw py::error_already_set();
    return type && PyUnicode_Check(type) && PyUnicode_CompareWithASCIIString(type, "<class 'NoneType'>") == 0;
}

py::object value_node(py::handle obj) {
    if (is_none_value(obj)) return uniqnode(py::str("object:None"));
    return objlabel(obj);
}

py::object hashed_name(const char *prefix, py::handle text) {
    Py_hash_t h = PyObject_Hash(text.ptr());
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    return steal(PyUnicode_FromFormat("%s%zd", prefix, static_cast<Py_ssize_t>(h)));
}

py::object node_of_cols(py::object cols) {
    try {
        py::object s = steal(PySet_New(cols.ptr()));
        return hashed_name("object:", steal(PyObject_Repr(s.ptr())));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    return hashed_name("object:", steal(PyObject_Repr(cols.ptr())));
}

// "{prefix}{hash(opstr)}_{hash(repr(a) + repr(b))}"
py::object call_node(const char *prefix, py::handle opstr, py::handle a, py::handle b) {
    Py_hash_t h1 = PyObject_Hash(opstr.ptr());
    if (h1 == -1 && PyErr_Occurred()) throw py::error_already_set();
    py::object text = steal(PyUnicode_Concat(steal(PyObject_Repr(a.ptr())).ptr(), steal(PyObject_Repr(b.ptr())).ptr()));
    Py_hash_t h2 = PyObject_Hash(text.ptr());
    if (h2 == -1 && PyErr_Occurred()) throw py::error_already_set();
    return steal(PyUnicode_FromFormat("%s%zd_%zd", prefix, static_cast<Py_ssize_t>(h1), static_cast<Py_ssize_t>(h2)));
}

py::object items_iter(py::handle mapping) { return iter_of(attr_of(mapping, "items")()); }

py::object add_call(py::object dep, py::object opstr, py::object icols, py::object ocols, py::object iobjs,
                    py::object oobjs, py::object, py::object) {
    py::object inode = call_node("input:", opstr, icols, iobjs);
    py::object onode = call_node("output:", opstr, ocols, oobjs);
    // `dep.add` is looked up before each edge's ends are made, as a call
    // dep.add(x, f(y)) does.
    auto add = [&dep]() { return attr_of(dep, "add"); };
    add()(inode, onode, py::str("in-out"));
    {
        py::object f = add();
        f(inode, oplabel(opstr), py::str("input"));
    }
    {
        py::object f = add();
        f(oplabel(opstr), onode, py::str("output"));
    }
    if (truth(icols)) {
        py::object it = items_iter(icols);
        while (py::object kv = next_of(it)) {
            py::object f = add();
            f(collabel(getitem(kv, 1)), inode, getitem(kv, 0));
        }
    }
    if (truth(ocols)) {
        py::object it = iter_of(ocols);
        while (py::object c = next_of(it)) {
            py::object f = add();
            f(onode, collabel(c));
        }
    }
    if (truth(iobjs)) {
        py::object it = items_iter(iobjs);
        while (py::object kv = next_of(it)) {
            py::object f = add();
            f(value_node(getitem(kv, 1)), inode, getitem(kv, 0));
        }
    }
    if (truth(oobjs)) {
        py::object it = iter_of(oobjs);
        while (py::object o = next_of(it)) {
            py::object f = add();
            f(onode, value_node(o));
        }
    }
    return py::make_tuple(inode, onode);
}

py::object add_ini(py::object dep, py::object cnames, py::object tblobj, py::object) {
    py::object it = iter_of(cnames);
    while (py::object c = next_of(it)) {
        py::object f = attr_of(dep, "add");
        py::object col = collabel(c);
        f(col, objlabel(tblobj));
    }
    return py::none();
}

// The four label look-ups and the two `add` look-ups happen in this order on
// every call (rebound names and overriding methods take effect at once).
py::object add_get(py::object dep, py::object cname, py::object obj, py::object tblobj, py::object) {
    py::object add = attr_of(dep, "add");
    py::object tbl = objlabel(tblobj);
    add(tbl, collabel(cname));
    add = attr_of(dep, "add");
    py::object col = collabel(cname);
    add(col, value_node(obj));
    return py::none();
}

py::object add_set(py::object dep, py::object cname, py::object obj, py::object tblobj, py::object) {
    py::object add = attr_of(dep, "add");
    py::object val = value_node(obj);
    add(val, collabel(cname));
    add = attr_of(dep, "add");
    py::object col = collabel(cname);
    add(col, objlabel(tblobj));
    return py::none();
}

py::object eliminate_objects(py::object dep) {
    py::object is_obj = zc::make_function(
        [](PyObject *, const zc::CallArgs &a) -> PyObject * {
            return zc::boundary([&]() -> py::object {
                auto p = match_args(a, "is_obj", {"node"}, {});
                return py::bool_(starts_with(p[0], "object:"));
            }, PyExc_TypeError);
        },
        internal_marker(), "eliminate_objects.<locals>.is_obj", "zut_instr.dependency");
    py::object lmerge = zc::make_function(
        [](PyObject *, const zc::CallArgs &a) -> PyObject * {
            return zc::boundary([&]() -> py::object {
                auto p = match_args(a, "lmerge", {"l1", "l2"}, {});
                return merge_labels(p[0], p[1]);
            }, PyExc_TypeError);
        },
        internal_marker(), "eliminate_objects.<locals>.lmerge", "zut_instr.dependency");
    return attr_of(dep, "eliminate_nodes")(is_obj, lmerge);
}

// ---- CallTracer ----

py::object tracer_init(py::object self, py::object trace, py::object) {
    if (Py_TYPE(trace.ptr()) != &PyUnicode_Type) {
        self.attr("trace") = trace;
        return py::none();
    }
    self.attr("trace") = py::list();
    py::object loads = attr_of(global("json"), "loads");
    py::object decode_error = attr_of(attr_of(global("json"), "decoder"), "JSONDecodeError");
    // Pieces are taken one by one between "\n" separators (as split() gives them).
    Py_ssize_t n = PyUnicode_GET_LENGTH(trace.ptr()), start = 0;
    for (;;) {
        Py_ssize_t end = PyUnicode_FindChar(trace.ptr(), '\n', start, n, 1);
        if (end == -2) throw py::error_already_set();
        if (end == -1) end = n;
        py::object piece = steal(PyUnicode_Substring(trace.ptr(), start, end));
        try {
            py::object ary = loads(piece);
            // An empty array is a stray line like any other, not a record.
            if (Py_TYPE(ary.ptr()) == &PyList_Type && PyList_GET_SIZE(ary.ptr()) > 0 &&
                contains(attr_of(self, "ACTION_KEYS"), getitem(ary, 0)))
                attr_of(attr_of(self, "trace"), "append")(ary);
        } catch (py::error_already_set &e) {
            if (!e.matches(decode_error)) throw;
        }
        if (end == n) break;
        start = end + 1;
    }
    return py::none();
}

py::object tracer_iter(py::object self) {
    return make_lazy([self]() -> Step {
        py::object it = iter_of(attr_of(self, "trace"));
        return [it]() { return next_of(it); };
    });
}

// ---- DependencyAnalyzer ----

py::object analyzer_init(py::object self, py::object trace) {
    self.attr("trace") = trace;
    return py::none();
}

py::object analyze(py::object self) {
    py::object dep = global("Dependency")();
    py::object it = iter_of(attr_of(self, "trace"));
    while (py::object l = next_of(it)) {
        py::object kind = getitem(l, 0);
        py::object fields = steal(PySequence_GetSlice(l.ptr(), 1, PY_SSIZE_T_MAX));
        py::object action = getitem(attr_of(self, "ACTIONS"), kind);
        py::object rest = steal(PySequence_Tuple(fields.ptr()));
        py::object args = steal(PySequence_Concat(py::make_tuple(dep).ptr(), rest.ptr()));
        steal(PyObject_Call(action.ptr(), args.ptr(), nullptr));
    }
    return global("eliminate_objects")(dep);
}

// "line" and "meta" records leave the graph alone.
py::object pass_value(const char *second) {
    return native_fn("DependencyAnalyzer.<lambda>", {"dep", second, "pc"}, {},
                     [](std::vector<py::object> &a) { return a[1]; });
}

}  // namespace

void bind_graph_builders(py::module_ &m) {
    py::object none = py::none();
    auto def = [&m](const char *name, py::object f) { m.attr(name) = f; };
    def("add_edges", native("add_edges", {"d", "srcs", "dsts", "label"}, {}, &add_edges));
    def("nodes_of_obj", native("nodes_of_obj", {"obj"}, {}, &nodes_of_obj));
    def("add_objs", native("add_objs", {"d", "src", "dst", "label"}, {}, &add_objs));
    m.attr("node_num") = py::int_(0);
    def("uniqnode", native("uniqnode", {"label"}, {py::str("node")}, &uniqnode));
    def("node_of_cols", native("node_of_cols", {"cols"}, {}, &node_of_cols));
    def("add_call", native("add_call", {"dep", "opstr", "icols", "ocols", "iobjs", "oobjs", "frames", "pc"}, {},
                           &add_call));
    def("add_ini", native("add_ini", {"dep", "cnames", "tblobj", "pc"}, {}, &add_ini));
    def("add_get", native("add_get", {"dep", "cname", "obj", "tblobj", "pc"}, {}, &add_get));
    def("add_set", native("add_set", {"dep", "cname", "obj", "tblobj", "pc"}, {}, &add_set));
    def("eliminate_objects", native("eliminate_objects", {"dep"}, {}, &eliminate_objects));
    {
        py::dict ns;
        py::list keys;
        for (const char *k : {"ini", "get", "set", "call", "line", "meta"}) keys.append(py::str(k));
        ns["ACTION_KEYS"] = keys;
        ns["__init__"] = native("CallTracer.__init__", {"self", "trace", "action_keys"}, {none}, &tracer_init);
        ns["__iter__"] = native("CallTracer.__iter__", {"self"}, {}, &tracer_iter);
        m.attr("CallTracer") = zc::make_class("CallTracer", "zut_instr.dependency", py::make_tuple(), ns);
    }
    {
        py::dict ns;
        py::dict actions;  // the builders as bound now: later rebinding of the names does not reach it
        for (const char *k : {"ini", "get", "set", "call"}) actions[k] = m.attr((std::string("add_") + k).c_str());
        actions["line"] = pass_value("line");
        actions["meta"] = pass_value("meta");
        ns["ACTIONS"] = actions;
        ns["__init__"] = native("DependencyAnalyzer.__init__", {"self", "trace"}, {}, &analyzer_init);
        ns["analyze"] = native("DependencyAnalyzer.analyze", {"self"}, {}, &analyze);
        m.attr("DependencyAnalyzer") = zc::make_class("DependencyAnalyzer", "zut_instr.dependency", py::make_tuple(), ns);
    }
}

}  // namespace dep
