// The functions make_triples makes for each call beside its walk: the leaf
// test of its reverse graph, the search for the sources of labels over that
// graph, and the walk that pairs column labels with the applications holding
// them.  make_triples keeps them only while it runs; they are functions a
// subclass can reach then (through the reorder steps it may override).
#include "triples.hpp"

#include <memory>
#include <vector>

namespace ztrack {
namespace {

// A constant label: a text whose first six characters are "const:".
py::object is_leaf(py::handle t) { return py::bool_(text_with(t, "const:")); }

py::object str_of(py::handle x) { return steal(PyObject_Str(x.ptr())); }

// find_sources(objs): the steps of the walk from `objs` over the reverse
// graph whose targets are all constant labels (or which have none), as
// (src, (expr, tgts, pc)).  State: (self, g, is_leaf) of the make_triples call.
py::object find_sources(py::handle state, py::handle objs) {
    py::handle self = PyTuple_GET_ITEM(state.ptr(), 0), g = PyTuple_GET_ITEM(state.ptr(), 1),
               leaf = PyTuple_GET_ITEM(state.ptr(), 2);
    py::object sources = new_set();
    py::object walk = attr_of(self, "reachable_from")(g, py::arg("nodes") = objs);
    py::object it = iter_of(walk);
    while (py::object step = next_of(it)) {
        py::object s[3];
        zc::unpack(step, s, 3);
        const py::object &src = s[0], &expr_pc = s[1], &tgts = s[2];
        if (debug_on())
            log_debug(py::str("find_sources: checking ({}, {}, {}).").format(str_of(src), str_of(expr_pc), str_of(tgts)));
        py::object ep[2];
        zc::unpack(expr_pc, ep, 2);
        bool accepted = true;
        if (length(tgts) > 0) {
            py::object tit = iter_of(tgts);
            while (py::object t = next_of(tit)) {
                if (!truth(leaf(t))) {
                    accepted = false;
                    break;
                }
            }
        }
        if (accepted) add_to(sources, py::make_tuple(src, py::make_tuple(ep[0], tgts, ep[1])));
    }
    if (debug_on())
        log_debug(py::str("find_source: found {} for {}.").format(str_of(sources), str_of(objs)));
    return sources;
}

// find_subexprs(e): depth first, every column label that is the value of a
// (key, value) pair of an application, paired with that application.
struct SubexprWalk {
    struct Level {
        py::object app;    // the application whose pairs are walked
        py::object pairs;  // iterator over app[1], made at the first step
    };
    py::object root;
    std::vector<Level> stack;
    bool started = false;

    // Enters an application; a value that is none yields nothing.
    void enter(py::object e) {
        if (is_app(e)) stack.push_back({std::move(e), py::object()});
    }

    py::object next() {
        if (!started) {
            started = true;
            enter(std::move(root));
        }
        while (!stack.empty()) {
            Level &top = stack.back();
            if (!top.pairs) top.pairs = iter_of(getitem(top.app, 1));
            py::object item = next_of(top.pairs);
            if (!item) {
                stack.pop_back();
                continue;
            }
            py::object kv[2];
            zc::unpack(item, kv, 2);
            if (text_with(kv[1], "column:")) return py::make_tuple(kv[1], top.app);
            enter(std::move(kv[1]));
        }
        return py::object();
    }

    int traverse(visitproc visit, void *arg) {
        if (int r = zc::visit_all(visit, arg, root)) return r;
        for (const Level &l : stack)
            if (int r = zc::visit_all(visit, arg, l.app, l.pairs)) return r;
        return 0;
    }
};

py::object find_subexprs(py::handle e) {
    auto w = std::make_unique<SubexprWalk>();
    w->root = py::reinterpret_borrow<py::object>(e);
    return zc::lazy_iter(std::move(w), "Tracking.make_triples.<locals>.find_subexprs");
}

}  // namespace

py::object make_subexpr_finder() {
    return native("Tracking.make_triples.<locals>.find_subexprs", {"e"}, &find_subexprs);
}

py::object make_source_finder(py::handle self, py::handle g) {
    py::object leaf = native("Tracking.make_triples.<locals>.is_leaf", {"t"}, &is_leaf);
    py::object sources = native.closure("Tracking.make_triples.<locals>.find_sources", {"objs"},
                                        py::make_tuple(self, g, leaf), &find_sources);
    return py::make_tuple(leaf, sources);
}

}  // namespace ztrack
