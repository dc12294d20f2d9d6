// Walks over a Dependency graph: node elimination (with its successor search)
// and reachability.  Both use explicit stacks, so long chains need no C stack.
#include "graph.hpp"

#include <vector>

namespace dep {
namespace {

void add_to(py::handle collection, py::handle item) {
    if (is_exact_set(collection.ptr()))
        set_add(collection, item);
    else
        attr_of(collection, "add")(item);
}

// A position in a label dict (pairs of label and destinations) or in a
// destination set.  Exact dicts and sets are read by index, so a deep walk
// allocates no iterator objects per node; other containers use their iterator.
struct Cursor {
    py::object obj;  // the container (exact dict or set), or an iterator
    Py_ssize_t pos = 0;
    enum { Iter, Dict, Set } kind = Iter;

    static Cursor over_items(py::handle mapping) {
        Cursor c;
        if (PyDict_CheckExact(mapping.ptr())) {
            c.obj = py::reinterpret_borrow<py::object>(mapping);
            c.kind = Dict;
        } else {
            c.obj = iter_of(attr_of(mapping, "items")());
        }
        return c;
    }
    static Cursor over(py::handle collection) {
        Cursor c;
        if (is_exact_set(collection.ptr())) {
            c.obj = py::reinterpret_borrow<py::object>(collection);
            c.kind = Set;
        } else {
            c.obj = iter_of(collection);
        }
        return c;
    }
    explicit operator bool() const { return static_cast<bool>(obj); }
    // The next (key, value) of a label dict; false at the end.
    bool next_pair(py::object &k, py::object &v) {
        if (kind == Dict) {
            PyObject *pk, *pv;
            if (!PyDict_Next(obj.ptr(), &pos, &pk, &pv)) return false;
            k = py::reinterpret_borrow<py::object>(pk);
            v = py::reinterpret_borrow<py::object>(pv);
            return true;
        }
        py::object kv = next_of(obj);
        if (!kv) return false;
        k = getitem(kv, 0);
        v = getitem(kv, 1);
        return true;
    }
    // The next element of a destination set; empty at the end.
    py::object next() {
        if (kind == Set) {
            PyObject *key;
            Py_hash_t hash;
            if (!_PySet_NextEntry(obj.ptr(), &pos, &key, &hash)) return py::object();
            return py::reinterpret_borrow<py::object>(key);
        }
        return next_of(obj);
    }
};

// One elimination: which nodes go and how labels merge along a path.
struct Elimination {
    py::object self, es, lmerge;
    bool membership = false;  // es is exactly a set or a list
    bool internal = false;    // the node test and merge of eliminate_objects
    py::dict memo;            // (node, label) -> result of a search (internal road only)

    bool in_es(py::handle n) {
        if (internal) return starts_with(n, "object:");
        if (membership) return contains(es, n);
        return truth(es(n));
    }
    py::object merge(py::handle l1, py::handle l2) {
        if (internal) return merge_labels(l1, l2);
        return lmerge(l1, l2);
    }

    // The set of (merged label, kept node) pairs reached from `node`
    // through eliminated nodes only, depth first; each eliminated node is
    // expanded once per search, by the first path that reaches it.
    py::object find_next_nodes(py::handle start, py::handle start_label) {
        py::object key;
        if (internal) {
            key = py::make_tuple(start, start_label);
            PyObject *hit = PyDict_GetItemWithError(memo.ptr(), key.ptr());
            if (hit) return py::reinterpret_borrow<py::object>(hit);
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        py::object visited = new_set(), result = new_set();
        struct Frame {
            Cursor items;
            py::object label, newlabel;
            Cursor dsts;
        };
        std::vector<Frame> stack;
        auto expand = [&](py::handle node, py::handle label) {
            if (contains(visited, node)) return;
            set_add(visited, node);
            py::object ns = get_or_none(attr_of(self, "g"), node);
            if (eq_none(ns)) return;
            stack.push_back({Cursor::over_items(ns), py::reinterpret_borrow<py::object>(label), {}, {}});
        };
        expand(start, start_label);
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.dsts) {
                if (py::object nnode = f.dsts.next()) {
                    py::object newlabel = f.newlabel;  // `f` may move when the stack grows
                    if (in_es(nnode))
                        expand(nnode, newlabel);
                    else
                        set_add(result, tup(newlabel, nnode));
                    continue;
                }
                f.dsts = Cursor();
            }
            py::object nlabel, nnodes;
            if (!f.items.next_pair(nlabel, nnodes)) {
                stack.pop_back();
                continue;
            }
            f.newlabel = merge(f.label, nlabel);
            f.dsts = Cursor::over(nnodes);
        }
        if (internal) memo[key] = result;
        return result;
    }
};

py::object eliminate_nodes(py::object self, py::object es, py::object lmerge) {
    Elimination el;
    el.self = self;
    el.es = es;
    el.lmerge = lmerge;
    el.membership = Py_TYPE(es.ptr()) == &PySet_Type || Py_TYPE(es.ptr()) == &PyList_Type;
    el.internal = zc::native_state(es) == internal_marker() && zc::native_state(lmerge) == internal_marker();
    py::object d = global("Dependency")();
    py::object edges = iter_of(attr_of(self, "edges")());
    while (py::object e = next_of(edges)) {
        py::object src = getitem(e, 0), dst = getitem(e, 1), label = getitem(e, 2);
        if (el.in_es(src)) continue;
        if (el.in_es(dst)) {
            py::object found = el.find_next_nodes(dst, label);
            py::object it = iter_of(found);
            while (py::object pair = next_of(it)) attr_of(d, "add")(src, getitem(pair, 1), getitem(pair, 0));
        } else {
            attr_of(d, "add")(src, dst, label);
        }
    }
    return d;
}

bool is_collection(py::handle x) {
    return PyList_Check(x.ptr()) || PyTuple_Check(x.ptr()) || PySet_Check(x.ptr());
}

// Every node reachable from `from_node` (or from each start value of a list,
// set or tuple, nested ones included) joins `result`, in pre-order.  The
// destinations of an edge are single nodes, whatever their type.
py::object reachable_nodes(py::object self, py::object from_node, py::object result) {
    if (eq_none(result)) result = new_set();
    std::vector<py::object> starts;  // iterators over start collections
    std::vector<std::pair<Cursor, Cursor>> walk;  // (label items, current destinations)
    auto visit = [&](py::handle node) {
        if (contains(result, node)) return;
        add_to(result, node);
        py::object ns = get_or_none(attr_of(self, "g"), node);
        if (eq_none(ns)) return;
        walk.emplace_back(Cursor::over_items(ns), Cursor());
        while (!walk.empty()) {
            auto &top = walk.back();
            if (top.second) {
                if (py::object d = top.second.next()) {
                    if (contains(result, d)) continue;
                    add_to(result, d);
                    py::object dns = get_or_none(attr_of(self, "g"), d);
                    if (!eq_none(dns)) walk.emplace_back(Cursor::over_items(dns), Cursor());
                    continue;
                }
                top.second = Cursor();
            }
            py::object label, dsts;
            if (!top.first.next_pair(label, dsts)) {
                walk.pop_back();
                continue;
            }
            top.second = Cursor::over(dsts);
        }
    };
    if (!is_collection(from_node)) {
        visit(from_node);
        return result;
    }
    starts.push_back(iter_of(from_node));
    while (!starts.empty()) {
        py::object x = next_of(starts.back());
        if (!x) {
            starts.pop_back();
            continue;
        }
        if (is_collection(x))
            starts.push_back(iter_of(x));
        else
            visit(x);
    }
    return result;
}

}  // namespace

py::object walk_method(const char *name) {
    if (std::string(name) == "eliminate_nodes")
        return native("Dependency.eliminate_nodes", {"self", "es", "lmerge"}, &eliminate_nodes);
    return native("Dependency.reachable_nodes", {"self", "from_node", "result=None"}, &reachable_nodes);
}

}  // namespace dep
