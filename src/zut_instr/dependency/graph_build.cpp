// Building a Dependency graph from trace records: the edge builders, the
// synthetic node names, the builders of "call", "ini", "get" and "set"
// records, object-node elimination, the text trace reader (CallTracer) and
// the analyser (DependencyAnalyzer).
#include "graph.hpp"

#include <initializer_list>
#include <vector>

namespace dep {

PyObject *internal_marker() {
    // Kept for the process (the natives that carry it as their state hold their own references).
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

py::object add_edges(py::object d, py::object srcs_arg, py::object dsts_arg, py::object label) {
    // One text is one node, not the nodes of its letters.
    py::object srcs = zc::one_if_text(srcs_arg), dsts = zc::one_if_text(dsts_arg);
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
    PyObject *type = PyDict_GetItemWithError(obj.ptr(), interned(schema::obj::type));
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

py::object is_obj(py::handle, py::object node) { return py::bool_(starts_with(node, "object:")); }
py::object lmerge(py::handle, py::object l1, py::object l2) { return merge_labels(l1, l2); }

py::object eliminate_objects(py::object dep) {
    // Both carry the internal marker, by which node elimination knows them.
    py::object test = native.closure("eliminate_objects.<locals>.is_obj", {"node"}, internal_marker(), &is_obj);
    py::object merge = native.closure("eliminate_objects.<locals>.lmerge", {"l1", "l2"}, internal_marker(), &lmerge);
    return attr_of(dep, "eliminate_nodes")(test, merge);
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

// The records of the trace as it is when the first one is asked for.
struct TraceSteps {
    py::object self;  // until the first step
    py::object it;

    py::object next() {
        if (self) {
            it = iter_of(attr_of(self, "trace"));
            self = py::object();
        }
        return next_of(it);
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, self, it); }
};

py::object tracer_iter(py::object self) { return zc::lazy_iter(std::make_unique<TraceSteps>(TraceSteps{self, {}})); }

// ---- DependencyAnalyzer ----

py::object analyzer_init(py::object self, py::object trace) {
    self.attr("trace") = trace;
    return py::none();
}

py::object analyze(py::object self) {
    py::object dep = global("Dependency")();
    py::object it = iter_of(attr_of(self, "trace"));
    while (py::object l = next_of(it)) {
        py::object kind = getitem(l, schema::kKindPos);
        py::object fields = steal(PySequence_GetSlice(l.ptr(), schema::kFirstField, PY_SSIZE_T_MAX));
        py::object action = getitem(attr_of(self, "ACTIONS"), kind);
        py::object rest = steal(PySequence_Tuple(fields.ptr()));
        py::object args = steal(PySequence_Concat(py::make_tuple(dep).ptr(), rest.ptr()));
        steal(PyObject_Call(action.ptr(), args.ptr(), nullptr));
    }
    return global("eliminate_objects")(dep);
}

// "line" and "meta" records leave the graph alone; each entry hands back its
// value, taken under the parameter name `value_name`.
py::object second_of(py::object, py::object value, py::object) { return value; }
py::object pass_value(const char *value_name) {
    return native("DependencyAnalyzer.<lambda>", {"dep", value_name, "pc"}, &second_of);
}

}  // namespace

void bind_graph_builders(py::module_ &m) {
    using schema::Kind;
    native.def(m, "add_edges", {"d", "srcs", "dsts", "label"}, &add_edges);
    native.def(m, "nodes_of_obj", {"obj"}, &nodes_of_obj);
    native.def(m, "add_objs", {"d", "src", "dst", "label"}, &add_objs);
    m.attr("node_num") = py::int_(0);
    native.def(m, "uniqnode", {"label='node'"}, &uniqnode);
    native.def(m, "node_of_cols", {"cols"}, &node_of_cols);
    native.def(m, "add_call", schema::reader_params({"dep", "opstr"}, Kind::call, schema::call::icols), &add_call);
    native.def(m, "add_ini", schema::reader_params({"dep"}, Kind::ini), &add_ini);
    native.def(m, "add_get", schema::reader_params({"dep"}, Kind::get), &add_get);
    native.def(m, "add_set", schema::reader_params({"dep"}, Kind::set), &add_set);
    native.def(m, "eliminate_objects", {"dep"}, &eliminate_objects);
    {
        py::dict ns;
        py::list keys;
        for (Kind k : schema::kKinds) keys.append(py::str(schema::kind_name(k)));
        ns["ACTION_KEYS"] = keys;
        native.def(ns, "CallTracer.__init__", {"self", "trace", "action_keys=None"}, &tracer_init);
        native.def(ns, "CallTracer.__iter__", {"self"}, &tracer_iter);
        m.attr("CallTracer") = zc::make_class("CallTracer", "zut_instr.dependency", py::make_tuple(), ns);
    }
    {
        py::dict ns;
        py::dict actions;  // the builders as bound now: later rebinding of the names does not reach it
        for (Kind k : schema::kDataKinds) {
            std::string builder = std::string("add_") + schema::kind_name(k);
            actions[schema::kind_name(k)] = m.attr(builder.c_str());
        }
        actions[schema::kind_name(Kind::line)] = pass_value("line");
        actions[schema::kind_name(Kind::meta)] = pass_value("meta");
        ns["ACTIONS"] = actions;
        native.def(ns, "DependencyAnalyzer.__init__", {"self", "trace"}, &analyzer_init);
        native.def(ns, "DependencyAnalyzer.analyze", {"self"}, &analyze);
        m.attr("DependencyAnalyzer") = zc::make_class("DependencyAnalyzer", "zut_instr.dependency", py::make_tuple(), ns);
    }
}

}  // namespace dep
