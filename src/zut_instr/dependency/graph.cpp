// The Dependency class: a labelled digraph (source -> label -> set of
// destinations), its aliases, edge enumeration, queries and derived graphs.
// Node elimination and reachability live in graph_walk.cpp, the text outputs
// in graph_text.cpp.
#include "graph.hpp"

namespace dep {

// Uses == and not identity, so an object whose own __eq__ accepts None also counts as None.
bool eq_none(py::handle x) { return truth(steal(PyObject_RichCompare(x.ptr(), Py_None, Py_EQ))); }

namespace {

// a == b, truth-tested (no identity shortcut, as the == operator).
bool eq(py::handle a, py::handle b) { return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ))); }

// The class is looked up by name on each call, so derived graphs use whatever `Dependency` is
// bound to then, not the type of the source graph.
py::object new_graph() { return global("Dependency")(); }

// for e in self.edges(): body(e) -- stops early when body returns true.
template <class F>
bool each_edge(py::handle self, F &&body) {
    // `edges` is looked up on the object, so a subclass that overrides it changes every query and
    // derived graph built on this helper.
    py::object it = iter_of(attr_of(self, "edges")());
    while (py::object e = next_of(it))
        if (body(e)) return true;
    return false;
}

// src, dst, label = e
void unpack3(py::handle e, py::object &a, py::object &b, py::object &c) {
    py::object it = iter_of(e);
    py::object got[4];
    Py_ssize_t n = 0;
    // Reading stops at a fourth item, which is enough to know there are too many and is all that
    // `got` can hold.
    while (n < 4) {
        py::object x = next_of(it);
        if (!x) break;
        got[n++] = x;
    }
    if (n != 3) zc::unpack_error(n, 3, zc::UnpackText::counted);
    a = got[0];
    b = got[1];
    c = got[2];
}

// `g` maps a source to a dict from label to a set of destinations. `alias` maps each known name
// straight to the representative of its group.
py::object graph_init(py::object self) {
    self.attr("g") = py::dict();
    self.attr("alias") = py::dict();
    self.attr("nodes") = new_set();
    self.attr("relations") = new_set();
    return py::none();
}

// Keeps every alias one step from its representative. From an empty table, ("a", "b") stores b ->
// a and a -> a. Then ("c", "b") finds b and stores c -> a, and ("a", "d") finds a and stores d ->
// a.
py::object add_alias(py::object self, py::object cname, py::object alias_name) {
    py::object nodes = attr_of(self, "nodes");
    attr_of(nodes, "add")(cname);
    attr_of(nodes, "add")(alias_name);
    py::object alias = attr_of(self, "alias");
    bool has_alias = contains(alias, alias_name);
    if (has_alias) {
        py::object orig = getitem(alias, alias_name);
        // When the alias already points to `cname`, there is nothing to write.
        if (truth(steal(PyObject_RichCompare(orig.ptr(), cname.ptr(), Py_NE))))
            if (PyObject_SetItem(alias.ptr(), cname.ptr(), orig.ptr()) < 0) throw py::error_already_set();
    } else if (contains(alias, cname)) {
        py::object v = getitem(alias, cname);
        if (PyObject_SetItem(alias.ptr(), alias_name.ptr(), v.ptr()) < 0) throw py::error_already_set();
    } else {
        if (PyObject_SetItem(alias.ptr(), alias_name.ptr(), cname.ptr()) < 0) throw py::error_already_set();
        // The entry of `cname` for itself is what lets a later call recognise it as a known name.
        if (PyObject_SetItem(alias.ptr(), cname.ptr(), cname.ptr()) < 0) throw py::error_already_set();
    }
    return py::none();
}

// One look-up is enough because entries point directly to the representative. A name without an
// entry, or with an empty one, stands for itself.
py::object cname(py::object self, py::object name) {
    py::object v = get_or_none(attr_of(self, "alias"), name);
    return truth(v) ? v : name;
}

// Edges whose ends resolve to the same names merge, since destinations are held in sets. The new
// graph is built from edges alone, so it has no alias table and no nodes without edges.
py::object resolve_aliases(py::object self) {
    py::object d = new_graph();
    each_edge(self, [&](py::handle e) {
        py::object s = attr_of(self, "cname")(getitem(e, 0));
        py::object t = attr_of(self, "cname")(getitem(e, 1));
        add_edge(d, s, t, getitem(e, 2));
        return false;
    });
    return d;
}

// The filter is called as filter(source, destination, label), and without one every edge is kept.
// Aliases and nodes without edges are not carried over.
py::object copy(py::object self, py::object filter) {
    py::object d = new_graph();
    each_edge(self, [&](py::handle e) {
        py::object s, t, l;
        unpack3(e, s, t, l);
        if (!truth(filter) || truth(filter(s, t, l))) add_edge(d, s, t, l);
        return false;
    });
    return d;
}

// Inserts one edge: both ends enter `nodes`, a label other than None enters
// `relations`, the destination joins the label's set under the source.
py::object add(py::object self, py::object s, py::object d, py::object l) {
    py::object nodes = attr_of(self, "nodes");
    // A plain set takes the direct insert. A subclass may define its own `add`, so that method is
    // called instead.
    if (is_exact_set(nodes.ptr())) {
        set_add(nodes, s);
        set_add(nodes, d);
    } else {
        attr_of(nodes, "add")(s);
        attr_of(nodes, "add")(d);
    }
    if (!eq_none(l)) attr_of(attr_of(self, "relations"), "add")(l);
    py::object g = attr_of(self, "g");
    // Missing levels are created on demand: add("x", "y", "in") on an empty graph gives {"x":
    // {"in": {"y"}}}. Adding the same edge again changes nothing. A None label is a key here like
    // any other, although it stays out of `relations`.
    if (eq_none(get_or_none(g, s)))
        if (PyObject_SetItem(g.ptr(), s.ptr(), py::dict().ptr()) < 0) throw py::error_already_set();
    py::object labels = getitem(g, s);
    if (eq_none(get_or_none(labels, l)))
        if (PyObject_SetItem(labels.ptr(), l.ptr(), new_set().ptr()) < 0) throw py::error_already_set();
    py::object dsts = getitem(labels, l);
    if (is_exact_set(dsts.ptr()))
        set_add(dsts, d);
    else
        attr_of(dsts, "add")(d);
    return py::none();
}

// Searches the ends of edges and not `nodes`, so a name known only through add_alias gives False.
py::object has_node(py::object self, py::object node) {
    return py::bool_(each_edge(self, [&](py::handle e) { return eq(getitem(e, 0), node) || eq(getitem(e, 1), node); }));
}

py::object has_edge(py::object self, py::object src, py::object dst) {
    return py::bool_(each_edge(self, [&](py::handle e) { return eq(getitem(e, 0), src) && eq(getitem(e, 1), dst); }));
}

// With several labels between the two nodes, the first in edge order is returned. A null `found`
// means no edge, which differs from an edge whose label is None.
py::object get_label(py::object self, py::object src, py::object dst) {
    py::object found;
    each_edge(self, [&](py::handle e) {
        if (eq(getitem(e, 0), src) && eq(getitem(e, 1), dst)) {
            found = getitem(e, 2);
            return true;
        }
        return false;
    });
    if (found) return found;
    py::object msg = py::str("cannot find the edge from {0} to {1}").format(src, dst);
    PyErr_SetObject(PyExc_RuntimeError, msg.ptr());
    throw py::error_already_set();
}

// The walk behind edges() and edges_from(): source by source (or one source),
// label by label in insertion order, destination by destination in set order,
// with the interpreter's own iterators (a size change raises as they do).
struct EdgeWalk {
    py::object self;     // until the first step
    py::object from;     // the one source (edges_from), or null for all
    py::object sources;  // iterator over (source, labels) pairs; empty for one source
    py::object src, labels, label, dsts;

    // edges(): every source; edges_from(): the one source, with every label
    // (label None) or the one label.
    void start() {
        py::object g = attr_of(self, "g");
        // Clearing `self` marks the walk as started, so next() does not call start() again.
        self = py::object();
        if (!from) {
            sources = iter_of(attr_of(g, "items")());
            return;
        }
        // `label` first carries the requested label and later the current one, so the request is
        // moved out before the walk begins.
        py::object l = label;
        label = py::object();
        // An unknown source leaves all three iterators null, and the walk ends at once without an
        // error.
        if (!contains(g, from)) return;
        py::object by_label = getitem(g, from);
        src = from;
        if (eq_none(l)) {
            labels = iter_of(attr_of(by_label, "items")());
        } else if (contains(by_label, l)) {
            // Only the destination iterator is set here, so the walk ends after this one set.
            label = l;
            dsts = iter_of(getitem(by_label, l));
        }
    }

    // Resumes at the innermost open level: destinations, then labels, then sources. For {"a":
    // {"x": {"b"}}}, the first call opens all three and returns ("a", "b", "x"). The next finds
    // each exhausted in turn and returns null.
    py::object next() {
        if (self) start();
        for (;;) {
            if (dsts) {
                if (py::object d = next_of(dsts)) return tup(src, d, label);
                dsts = py::object();
            }
            if (labels) {
                py::object kv = next_of(labels);
                if (kv) {
                    label = getitem(kv, 0);
                    dsts = iter_of(getitem(kv, 1));
                    continue;
                }
                labels = py::object();
            }
            // Null here means either a single-source walk that is done or a full walk that has
            // already ended, so further calls keep returning null.
            if (!sources) return py::object();
            py::object kv = next_of(sources);
            if (!kv) {
                sources = py::object();
                return py::object();
            }
            src = getitem(kv, 0);
            labels = iter_of(attr_of(getitem(kv, 1), "items")());
        }
    }
    // Every member that holds a Python reference must be listed, or the garbage collector cannot
    // see cycles that run through the iterator. A new member has to be added here too.
    int traverse(visitproc visit, void *arg) {
        return zc::visit_all(visit, arg, self, from, sources, src, labels, label, dsts);
    }
};

// Nothing is read until the first step, so changes made to the graph before then are seen.
py::object edges(py::object self) {
    auto w = std::make_unique<EdgeWalk>();
    w->self = self;
    return zc::lazy_iter(std::move(w));
}

// None asks for every label, so edges labelled None cannot be selected on their own.
py::object edges_from(py::object self, py::object src, py::object label) {
    auto w = std::make_unique<EdgeWalk>();
    w->self = self;
    w->from = src;
    w->label = label;
    return zc::lazy_iter(std::move(w));
}

py::object reverse(py::object self) {
    py::object d = new_graph();
    each_edge(self, [&](py::handle e) {
        add_edge(d, getitem(e, 1), getitem(e, 0), getitem(e, 2));
        return false;
    });
    return d;
}

py::object slice(py::object self, py::object nodes_arg) {
    // Without the wrapping, `contains` on a text would be a substring test and accept parts of the
    // name.
    py::object nodes = zc::one_if_text(nodes_arg);  // one text is one node
    py::object d = new_graph();
    each_edge(self, [&](py::handle e) {
        py::object s = getitem(e, 0), t = getitem(e, 1);
        if (contains(nodes, s) && contains(nodes, t)) add_edge(d, s, t, getitem(e, 2));
        return false;
    });
    return d;
}

py::object statistics(py::object self) {
    py::dict out;
    // Collecting into a set counts an edge once, even if an overridden `edges` yields it twice.
    py::object all = new_set();
    each_edge(self, [&](py::handle e) {
        set_add(all, e);
        return false;
    });
    out["#edges"] = py::int_(length(all));
    py::object nodes = attr_of(self, "nodes");
    out["#nodes"] = py::int_(length(nodes));
    const char *keys[][2] = {{"#columns", "column:"},
                             {"#functions", "function:"},
                             {"#objects", "object:"},
                             {"#inputs", "input:"},
                             {"#outputs", "output:"}};
    // The prefixes only classify: a node that matches none of them still counts in "#nodes", so
    // the groups need not add up to it.
    for (auto &k : keys) {
        Py_ssize_t n = 0;
        for (auto x : nodes)
            if (starts_with(x, k[1])) ++n;
        out[k[0]] = py::int_(n);
    }
    return std::move(out);
}

// Lists, tuples and sets pass through uncopied, and None becomes an empty tuple. Anything else,
// including a text or a dict, becomes a tuple of one.
py::object to_collection(py::object obj) {
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr()) || PySet_Check(obj.ptr())) return obj;
    if (eq_none(obj)) return py::tuple();
    return py::make_tuple(obj);
}

}  // namespace

void bind_graph_class(py::module_ &m) {
    native.def(m, "wrap_dot_text", {"text"}, +[](py::object t) { return wrap_dot_text_impl(t); });
    native.def(m, "to_collection", {"obj"}, &to_collection);
    py::dict ns;
    // For methods that arrive as finished function objects from the other graph sources, where
    // native.def would need a function pointer.
    auto def = [&ns](const char *name, py::object f) { ns[name] = f; };
    native.def(ns, "Dependency.__init__", {"self"}, &graph_init);
    native.def(ns, "Dependency.add_alias", {"self", "cname", "alias_name"}, &add_alias);
    native.def(ns, "Dependency.cname", {"self", "name"}, &cname);
    native.def(ns, "Dependency.resolve_aliases", {"self"}, &resolve_aliases);
    native.def(ns, "Dependency.copy", {"self", "filter=None"}, &copy);
    def("eliminate_nodes", walk_method("eliminate_nodes"));
    native.def(ns, "Dependency.add", {"self", "s", "d", "l=None"}, &add);
    native.def(ns, "Dependency.has_node", {"self", "node"}, &has_node);
    native.def(ns, "Dependency.has_edge", {"self", "src", "dst"}, &has_edge);
    native.def(ns, "Dependency.get_label", {"self", "src", "dst"}, &get_label);
    native.def(ns, "Dependency.edges_from", {"self", "src", "label=None"}, &edges_from);
    native.def(ns, "Dependency.edges", {"self"}, &edges);
    def("reachable_nodes", walk_method("reachable_nodes"));
    native.def(ns, "Dependency.reverse", {"self"}, &reverse);
    native.def(ns, "Dependency.slice", {"self", "nodes"}, &slice);
    for (const char *name : {"generate_dot", "print_dot", "generate_json", "dump_json", "load_json", "print_json"})
        def(name, text_method(name));
    native.def(ns, "Dependency.statistics", {"self"}, &statistics);
    // The class is created last, when `ns` already holds every method.
    m.attr("Dependency") = zc::make_class("Dependency", "zut_instr.dependency", py::make_tuple(), ns);
}

}  // namespace dep
