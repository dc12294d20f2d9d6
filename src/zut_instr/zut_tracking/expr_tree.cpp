// zut_tracking: the expression report (format_exprs).  The entries that derive
// the target labels become a tree: each node is (entry, pc, children), the
// children being the entries of the node's inputs that are not later than it.
// The pcs are then renumbered densely (0 for the earliest), and the tree, or
// the flat list of its nodes ordered by number, becomes one line per node.
#include <vector>

#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// One level of the tree being built: the entries that derive the level's
// targets, newest first, walked one by one; the entry whose children are
// being built stands in `pending`.
struct Level {
    py::object hist;  // the labels taken up: shared when compact, this level's own copy otherwise
    py::object parent_pc;
    bool parent_positive = false, parent_zero = false;
    py::list gathered;              // the level's entries, label after label
    std::vector<py::object> pcs;    // their last pcs
    std::vector<size_t> order;      // positions in `gathered`, stably newest first
    size_t next = 0;                // the next position of `order` to walk
    size_t pending = 0;             // the entry whose children are being built
    py::list nodes;                 // the level's nodes so far
};

struct Report {
    py::object self, numbered, simple;
    py::object formatter;  // the caller's; null for the default one
    py::object expr_dict;
    bool compact = false;

    // The line of one node, or None to leave it (and what is below it) out.
    py::object line(py::handle e, Py_ssize_t level, py::handle n) const {
        py::int_ lv(level);
        if (formatter) return formatter(e, lv, n);
        py::object text = attr_of(self, "format_expr")(e, n, py::arg("numbered") = numbered,
                                                       py::arg("simple") = simple);
        py::object indent = steal(PySequence_Repeat(py::str("  ").ptr(), level));
        return steal(PyNumber_Add(indent.ptr(), text.ptr()));
    }

    py::object last_pc(py::handle e) const { return attr_of(global("Tracking"), "_get_last_pc")(e); }

    // Opens the level of `targets` below an entry of last pc `parent_pc`:
    // false when none of them is left to take up (the level is empty).
    // `history` holds the labels already taken up (on this path, or anywhere
    // when compact).
    bool open(py::handle targets, py::handle history, py::handle parent_pc, Level &lv) const {
        py::list es;
        py::object it = iter_of(targets);
        for (py::object t = next_of(it); t; t = next_of(it))
            if (contains(expr_dict, t) && !contains(history, t)) es.append(t);
        if (!es.size()) return false;
        if (compact) {
            lv.hist = py::reinterpret_borrow<py::object>(history);
        } else {
            lv.hist = steal(PySet_New(history.ptr()));
        }
        for (auto t : es)
            if (PySet_Add(lv.hist.ptr(), t.ptr()) < 0) throw py::error_already_set();

        // The level's entries, label after label (the lists joined with +),
        // then stably newest first.
        for (auto t : es) {
            py::object lst = getitem(expr_dict, t);
            if (PyList_Check(lst.ptr())) {
                for (auto e : py::reinterpret_borrow<py::list>(lst)) lv.gathered.append(e);
            } else {
                py::object joined = steal(PyNumber_Add(lv.gathered.ptr(), lst.ptr()));  // TypeError as a rule
                lv.gathered = py::reinterpret_steal<py::list>(steal(PySequence_List(joined.ptr())).release());
            }
        }
        py::list keyed;  // (-last pc, position): a sort of these is stable
        for (size_t i = 0; i < lv.gathered.size(); ++i) {
            lv.pcs.push_back(last_pc(lv.gathered[i]));
            keyed.append(py::make_tuple(steal(PyNumber_Negative(lv.pcs.back().ptr())), py::int_(i)));
        }
        if (PyList_Sort(keyed.ptr()) < 0) throw py::error_already_set();
        for (auto k : keyed) lv.order.push_back(py::cast<size_t>(getitem(k, 1)));

        py::int_ zero(0);
        lv.parent_pc = py::reinterpret_borrow<py::object>(parent_pc);
        lv.parent_positive = greater(parent_pc, zero);
        lv.parent_zero = equal(parent_pc, zero);
        return true;
    }

    // The nodes of the entries that derive `targets`, newest first, each with
    // the nodes of its inputs' entries that are not later than it.  Depth
    // first, each entry's subtree complete before the next entry of its level
    // is looked at; the levels open along the path are kept on a stack of
    // their own, so the depth of the tree is bounded by memory alone.
    py::list make_tree(py::handle targets, py::handle history, py::handle parent_pc) const {
        std::vector<Level> path(1);
        if (!open(targets, history, parent_pc, path.back())) return py::list();
        py::str bracket("]"), input("input"), expr("expr");
        py::list children;  // the nodes of the level just closed
        bool closed = false;
        for (;;) {
            if (closed) {
                // The pending entry of the level on top has its children.
                Level &lv = path.back();
                py::object e = lv.gathered[lv.pending];
                closed = false;
                if (lv.parent_zero || children.size() || !ends_with(getitem(e, expr), bracket))
                    lv.nodes.append(py::make_tuple(e, lv.pcs[lv.pending], children));
            }
            Level &lv = path.back();
            bool descended = false;
            while (lv.next < lv.order.size()) {
                size_t i = lv.order[lv.next++];
                const py::object &pc = lv.pcs[i];
                if (lv.parent_positive && greater(pc, lv.parent_pc)) continue;
                lv.pending = i;
                Level below;
                if (open(getitem(lv.gathered[i], input), lv.hist, pc, below)) {
                    path.push_back(std::move(below));  // `lv` is not used past this point
                    descended = true;
                } else {
                    children = py::list();
                    closed = true;
                }
                break;
            }
            if (descended || closed) continue;
            children = std::move(path.back().nodes);
            path.pop_back();
            if (path.empty()) return children;
            closed = true;
        }
    }
};

// The walks below go through an ExprTree (nodes (entry, pc, children)) in
// pre-order, with a stack of the sibling iterators open along the path in
// place of recursion.
struct Walk {
    struct Open {
        py::object it;
        Py_ssize_t level;
        py::list out;  // update_pc: where the copies of these siblings go
    };
    std::vector<Open> path;

    explicit Walk(py::handle trees, py::list out = py::list()) { path.push_back({iter_of(trees), 0, out}); }

    // The next node, unpacked into `part`; false at the end of the tree.
    bool next(py::object (&part)[3]) {
        while (!path.empty()) {
            py::object node = next_of(path.back().it);
            if (!node) {
                path.pop_back();
                continue;
            }
            zc::unpack(node, part, 3);
            return true;
        }
        return false;
    }
    Py_ssize_t level() const { return path.back().level; }
    py::list &out() { return path.back().out; }
    // Goes down into the children of the node just taken.
    void down(py::handle children, py::list out = py::list()) {
        Py_ssize_t lv = level() + 1;
        path.push_back({iter_of(children), lv, out});
    }
};

// pc -> its rank among the distinct pcs of the tree, ascending from 0.
py::dict make_pc_map(py::handle trees) {
    py::object pcs = steal(PySet_New(nullptr));
    Walk walk(trees);
    py::object part[3];
    while (walk.next(part)) {
        if (PySet_Add(pcs.ptr(), part[1].ptr()) < 0) throw py::error_already_set();
        walk.down(part[2]);
    }
    py::list sorted = py::reinterpret_steal<py::list>(steal(PySequence_List(pcs.ptr())).release());
    if (PyList_Sort(sorted.ptr()) < 0) throw py::error_already_set();
    py::dict m;
    for (size_t i = 0; i < sorted.size(); ++i) setitem(m, sorted[i], py::int_(i));
    return m;
}

// A copy of the tree with every pc replaced through pc_map (each node's pc
// looked up before its children).
py::list update_pc(py::handle trees, py::handle pc_map) {
    py::list top;
    Walk walk(trees, top);
    py::object part[3];
    while (walk.next(part)) {
        py::object n = getitem(pc_map, part[1]);
        py::list children;
        walk.out().append(py::make_tuple(part[0], n, children));
        walk.down(part[2], children);
    }
    return top;
}

// Every node of the tree, pre-order, as (entry, number, []).
void flatten(py::handle trees, py::list &out) {
    Walk walk(trees);
    py::object part[3];
    while (walk.next(part)) {
        out.append(py::make_tuple(part[0], part[1], py::list()));
        walk.down(part[2]);
    }
}

// The flat list: by number, then by the node's line at level 0 with number 0;
// equal keys keep pre-order.  A node whose line is None is left out.
py::list make_list(const Report &r, py::handle trees) {
    py::list flat;
    flatten(trees, flat);
    py::list keyed;
    py::int_ zero(0);
    for (size_t i = 0; i < flat.size(); ++i) {
        py::object node = flat[i];
        py::object fmt = r.line(getitem(node, 0), 0, zero);
        if (fmt.is_none()) continue;
        keyed.append(py::make_tuple(getitem(node, 1), fmt, py::int_(i)));
    }
    if (PyList_Sort(keyed.ptr()) < 0) throw py::error_already_set();
    py::list out;
    for (auto k : keyed) out.append(flat[py::cast<size_t>(getitem(k, 2))]);
    return out;
}

// The lines of the tree, depth first, each node's before its subtree's; a
// node whose line is None is left out with its subtree.
void format(const Report &r, py::handle trees, py::list &lines) {
    Walk walk(trees);
    py::object part[3];
    while (walk.next(part)) {
        py::object fmt = r.line(part[0], walk.level(), part[1]);
        if (fmt.is_none()) continue;
        lines.append(fmt);
        walk.down(part[2]);
    }
}

py::dict make_expr_dict(py::handle exprs) {
    py::dict d;
    py::str output("output");
    py::object it = iter_of(exprs);
    for (py::object e = next_of(it); e; e = next_of(it)) {
        py::object label = getitem(e, output);
        PyObject *lst = PyDict_GetItemWithError(d.ptr(), label.ptr());
        if (!lst) {
            if (PyErr_Occurred()) throw py::error_already_set();
            setitem(d, label, py::list());
            lst = PyDict_GetItemWithError(d.ptr(), label.ptr());
        }
        if (PyList_Append(lst, e.ptr()) < 0) throw py::error_already_set();
    }
    return d;
}

}  // namespace

py::object format_exprs(py::handle self, py::handle targets, py::handle exprs, py::handle tree_format,
                        py::handle compact, py::handle simple, py::handle numbered, py::handle formatter) {
    Report r;
    r.self = py::reinterpret_borrow<py::object>(self);
    r.compact = truth(compact);
    r.simple = py::reinterpret_borrow<py::object>(simple);
    r.numbered = py::reinterpret_borrow<py::object>(numbered);
    if (truth(formatter)) r.formatter = py::reinterpret_borrow<py::object>(formatter);
    r.expr_dict = PyDict_Check(exprs.ptr()) ? py::reinterpret_borrow<py::object>(exprs) : make_expr_dict(exprs);

    py::object history = steal(PySet_New(nullptr));
    py::list trees = r.make_tree(zc::one_if_text(targets), history, py::int_(0));
    trees = update_pc(trees, make_pc_map(trees));
    if (!truth(tree_format)) trees = make_list(r, trees);
    py::list lines;
    format(r, trees, lines);
    return std::move(lines);
}

}  // namespace api
}  // namespace ztrack
