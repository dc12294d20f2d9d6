// zut_tracking: the expression report (format_exprs).  The entries that derive
// the target labels become a tree: each node is (entry, pc, children), the
// children being the entries of the node's inputs that are not later than it.
// The pcs are then renumbered densely (0 for the earliest), and the tree, or
// the flat list of its nodes ordered by number, becomes one line per node.
#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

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

    // The nodes of the entries that derive `targets`, newest first; `history`
    // holds the labels already taken up (on this path, or anywhere when compact).
    py::list make_tree(py::handle targets, py::handle history, py::handle parent_pc) const {
        zc::RecursionGuard guard(" while building an expression tree");
        py::list es;
        py::object it = iter_of(targets);
        for (py::object t = next_of(it); t; t = next_of(it))
            if (contains(expr_dict, t) && !contains(history, t)) es.append(t);
        py::list nodes;
        if (!es.size()) return nodes;
        py::object hist;
        if (compact) {
            hist = py::reinterpret_borrow<py::object>(history);
        } else {
            hist = steal(PySet_New(history.ptr()));
        }
        for (auto t : es)
            if (PySet_Add(hist.ptr(), t.ptr()) < 0) throw py::error_already_set();

        // The level's entries, label after label, then stably newest first.
        py::list gathered;
        for (auto t : es) {
            py::object lst = getitem(expr_dict, t);
            if (!PyList_Check(lst.ptr())) steal(PyNumber_Add(gathered.ptr(), lst.ptr()));  // raises TypeError
            for (auto e : py::reinterpret_borrow<py::list>(lst)) gathered.append(e);
        }
        py::list keyed;  // (-last pc, position): a sort of these is stable
        std::vector<py::object> pcs;
        for (size_t i = 0; i < gathered.size(); ++i) {
            pcs.push_back(last_pc(gathered[i]));
            keyed.append(py::make_tuple(steal(PyNumber_Negative(pcs.back().ptr())), py::int_(i)));
        }
        if (PyList_Sort(keyed.ptr()) < 0) throw py::error_already_set();

        py::int_ zero(0);
        bool parent_positive = greater(parent_pc, zero), parent_zero = equal(parent_pc, zero);
        py::str bracket("]");
        for (auto k : keyed) {
            size_t i = py::cast<size_t>(getitem(k, 1));
            py::object e = gathered[i];
            const py::object &pc = pcs[i];
            if (parent_positive && greater(pc, parent_pc)) continue;
            py::list children = make_tree(getitem(e, py::str("input")), hist, pc);
            if (!parent_zero && !children.size() && ends_with(getitem(e, py::str("expr")), bracket)) continue;
            nodes.append(py::make_tuple(e, pc, children));
        }
        return nodes;
    }
};

// Every pc of the tree, pre-order, into `out`.
void collect_pcs(py::handle trees, py::handle out) {
    zc::RecursionGuard guard(" while numbering an expression tree");
    py::object it = iter_of(trees);
    for (py::object node = next_of(it); node; node = next_of(it)) {
        py::object part[3];
        zc::unpack(node, part, 3);
        if (PySet_Add(out.ptr(), part[1].ptr()) < 0) throw py::error_already_set();
        collect_pcs(part[2], out);
    }
}

// pc -> its rank among the distinct pcs of the tree, ascending from 0.
py::dict make_pc_map(py::handle trees) {
    py::object pcs = steal(PySet_New(nullptr));
    collect_pcs(trees, pcs);
    py::list sorted = py::reinterpret_steal<py::list>(steal(PySequence_List(pcs.ptr())).release());
    if (PyList_Sort(sorted.ptr()) < 0) throw py::error_already_set();
    py::dict m;
    for (size_t i = 0; i < sorted.size(); ++i) setitem(m, sorted[i], py::int_(i));
    return m;
}

// A copy of the tree with every pc replaced through pc_map.
py::list update_pc(py::handle trees, py::handle pc_map) {
    zc::RecursionGuard guard(" while numbering an expression tree");
    py::list out;
    py::object it = iter_of(trees);
    for (py::object node = next_of(it); node; node = next_of(it)) {
        py::object part[3];
        zc::unpack(node, part, 3);
        py::object n = getitem(pc_map, part[1]);
        out.append(py::make_tuple(part[0], n, update_pc(part[2], pc_map)));
    }
    return out;
}

// Every node of the tree, pre-order, as (entry, number, []).
void flatten(py::handle trees, py::list &out) {
    zc::RecursionGuard guard(" while listing an expression tree");
    py::object it = iter_of(trees);
    for (py::object node = next_of(it); node; node = next_of(it)) {
        py::object part[3];
        zc::unpack(node, part, 3);
        out.append(py::make_tuple(part[0], part[1], py::list()));
        flatten(part[2], out);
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

// The lines of the tree, depth first, each node's before its subtree's.
void format(const Report &r, py::handle trees, Py_ssize_t level, py::list &lines) {
    zc::RecursionGuard guard(" while formatting an expression tree");
    py::object it = iter_of(trees);
    for (py::object node = next_of(it); node; node = next_of(it)) {
        py::object part[3];
        zc::unpack(node, part, 3);
        py::object fmt = r.line(part[0], level, part[1]);
        if (fmt.is_none()) continue;
        lines.append(fmt);
        format(r, part[2], level + 1, lines);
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
    format(r, trees, 0, lines);
    return std::move(lines);
}

}  // namespace api
}  // namespace ztrack
