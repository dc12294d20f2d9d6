// Tracking.make_triples: the walk from target labels back through the
// interpreted Env into triples and the "def", "use" and "tbldef" summaries;
// the reachability graph of triples and the lazy walk over such a graph.
#include "triples.hpp"

#include <climits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ztrack {
namespace {

// One make_triples call: its Env, its containers and its switches.  The
// nested steps of the call are the member functions.
struct TripleWalk {
    py::object env;         // None for a tracker that has interpreted nothing yet
    py::object table_info;  // env.table_info, read when first needed

    py::handle info() {
        if (!table_info) table_info = attr_of(env, "table_info");
        return table_info;
    }
    py::object triples = new_set();
    py::dict sdef, suse, stbl;
    bool ignore_set = true, ignore_get = true;
    py::object symbol_func_set;
    bool debug = false;

    // The values of one label in the order its set gives them, read once per
    // call (the Env does not change during it).  `fast` when every
    // application is a tuple or list of at least three items whose pc is an
    // int that fits a long long.
    struct Values {
        py::object set;  // the Env's set, kept alive
        std::vector<py::object> items;
        std::vector<char> app;
        std::vector<long long> pc;
        bool fast = true;
        bool has_leaves = false;
    };
    std::unordered_map<PyObject *, Values> values_of;
    // Per target walk: (label, column, top) -> the pc bound below which every
    // application of the label was handled in that context (None: all were).
    py::dict handled;

    Values &values(py::handle vals) {
        auto found = values_of.find(vals.ptr());
        if (found != values_of.end()) return found->second;
        Values v;
        v.set = py::reinterpret_borrow<py::object>(vals);
        py::object it = iter_of(vals);
        while (py::object item = next_of(it)) {
            bool app = is_app(item);
            long long pc = 0;
            if (app) {
                PyObject *raw = PySequence_Size(item.ptr()) >= 3 ? PySequence_Fast_GET_ITEM(item.ptr(), 2) : nullptr;
                int overflow = 0;
                if (raw && PyLong_CheckExact(raw)) pc = PyLong_AsLongLongAndOverflow(raw, &overflow);
                if (!raw || !PyLong_CheckExact(raw) || overflow || (pc == -1 && PyErr_Occurred())) {
                    PyErr_Clear();
                    v.fast = false;
                }
            } else {
                v.has_leaves = true;
            }
            v.items.push_back(item);
            v.app.push_back(app);
            v.pc.push_back(pc);
        }
        return values_of.emplace(vals.ptr(), std::move(v)).first->second;
    }

    // (output, (f, params, pc)) under `key`, unless the set filter drops it.
    bool dropped_as_set(py::handle f) const { return ignore_set && starts_with(f, symbol_func_set); }
    static py::object statement(py::handle output, py::handle f, py::handle params, py::handle pc) {
        return py::make_tuple(output, py::make_tuple(f, params, pc));
    }

    void add_def(py::handle col, py::handle output, py::handle f, py::handle params, py::handle pc) {
        py::object colname = global("remove_prefix")(col, py::str("column:"));
        if (dropped_as_set(f)) return;
        if (ignore_get && starts_with(f, plus(plus(py::str("function:["), colname), py::str("]")))) return;
        file_under(sdef, col, statement(output, f, params, pc));
    }
    void add_use(py::handle col, py::handle output, py::handle f, py::handle params, py::handle pc) {
        if (dropped_as_set(f)) return;
        file_under(suse, col, statement(output, f, params, pc));
    }
    void add_table_def(py::handle key, py::handle tblobj, py::handle f, py::handle params, py::handle pc) {
        if (dropped_as_set(f)) return;
        file_under(stbl, key, statement(tblobj, f, params, pc));
    }

    // The labels at the leaves of an expression (only column labels when
    // `columns_only`), added to `res` depth first in parameter order.
    static void collect_targets(py::handle e, bool columns_only, py::handle res) {
        RecursionGuard guard(" while collecting labels");
        if (is_text(e)) {
            if (!columns_only || starts_with(e, "column:")) add_to(res, e);
            return;
        }
        if (!is_app(e)) return;
        py::object it = iter_of(getitem(e, 1));
        while (py::object pair = next_of(it)) {
            py::object kv[2];
            zc::unpack(pair, kv, 2);
            collect_targets(kv[1], columns_only, res);
        }
    }
    static py::object labels_of(py::handle e, bool columns_only) {
        py::object res = new_set();
        collect_targets(e, columns_only, res);
        return res;
    }

    // The column labels a target stands for: its column-label values, and a
    // label for every column name recorded with it.
    py::object get_columns(py::handle obj) {
        py::object cols = new_set();
        if (env.is_none()) return cols;
        py::object values = attr_of(env, "env");
        if (contains(values, obj)) {
            py::object it = iter_of(getitem(values, obj));
            while (py::object e = next_of(it))
                if (text_with(e, "column:")) add_to(cols, e);
        }
        if (contains(info(), obj)) {
            py::object lists = new_set();
            py::object it = iter_of(getitem(info(), obj));
            while (py::object pair = next_of(it)) add_to(lists, getitem(pair, 0));
            py::object labels = new_set();
            it = iter_of(lists);
            while (py::object names = next_of(it)) {
                py::object nit = iter_of(names);
                while (py::object name = next_of(nit)) add_to(labels, plus(py::str("column:"), name_text(name)));
            }
            cols = union_of(cols, labels);
        }
        return cols;
    }

    // Whether a table carried the column in any of its recorded column lists.
    // Names are compared by their text, as column labels are made of them, so
    // a column named by an integer is found too.  The texts of a table's
    // names are gathered once per call.
    py::dict column_texts;
    bool table_has_column(py::handle target, py::handle col) {
        py::object texts = zc::get_or_none(column_texts, target);
        if (texts.is_none()) {
            texts = new_set();
            py::object it = iter_of(getitem(info(), target));
            while (py::object pair = next_of(it)) {
                py::object nit = iter_of(getitem(pair, 0));
                while (py::object name = next_of(nit)) add_to(texts, name_text(name));
            }
            setitem(column_texts, target, texts);
        }
        return contains(texts, global_attr("misc", "remove_prefix")(col, py::str("column:")));
    }

    void walk(py::handle target, py::object col, py::handle top, py::handle parent_pc, py::handle history);
    bool walk_known(py::handle target, py::object col, py::handle top, py::handle parent_pc, py::handle history,
                    Values &vals);
    void walk_value(py::handle target, py::object &col, py::handle top, py::handle parent_pc, py::handle history,
                    py::handle val);
};

void TripleWalk::walk(py::handle target, py::object col, py::handle top, py::handle parent_pc, py::handle history) {
    RecursionGuard guard(" while walking expressions");
    if (debug) {
        py::list parts;
        for (py::handle x : {target, py::handle(col), top, parent_pc}) parts.append(py::str(x));
        log_debug(plus(py::str("_make_triples: "), py::str(", ").attr("join")(parts)));
    }
    py::object visit = py::make_tuple(target, col, top, parent_pc);
    if (contains(history, visit)) return;
    add_to(history, visit);
    if (starts_with(target, "const:")) return;
    if (env.is_none()) return;
    py::object vals = getitem(env, target);
    if (vals.is_none()) return;
    if (!debug && walk_known(target, col, top, parent_pc, history, values(vals))) return;
    py::object it = iter_of(vals);
    while (py::object val = next_of(it)) walk_value(target, col, top, parent_pc, history, val);
}

// The walk of one visit without the work that an earlier visit of the same
// label, column and top already did: an application handled once in that
// context files the same statements again and reaches only visits made
// already, so it is passed over (its column switch still counts).  The
// results, and the visits made, are those of the plain walk; only the debug
// lines of the repeated steps would differ, so a debug run takes the plain
// walk.  False when the pcs are not plain integers.
bool TripleWalk::walk_known(py::handle target, py::object col, py::handle top, py::handle parent_pc,
                            py::handle history, Values &vals) {
    if (!vals.fast) return false;
    bool bounded = !parent_pc.is_none();
    long long cap = LLONG_MAX;
    if (bounded) {
        int overflow = 0;
        if (!PyLong_CheckExact(parent_pc.ptr())) return false;
        cap = PyLong_AsLongLongAndOverflow(parent_pc.ptr(), &overflow);
        if (overflow || (cap == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
    }
    py::object col_after = starts_with(target, "column:") ? py::reinterpret_borrow<py::object>(target) : col;
    py::object context = py::make_tuple(target, col_after, top);
    auto bound_of = [&](bool &all, long long &below) {
        py::object done = zc::get_or_none(handled, context);
        all = false;
        below = LLONG_MIN;
        if (!contains(handled, context)) return;
        if (done.is_none()) all = true;
        else below = done.cast<long long>();
    };
    bool all_done;
    long long done_below;
    bound_of(all_done, done_below);
    if (!vals.has_leaves && (all_done || (bounded && cap <= done_below))) return true;

    for (size_t i = 0; i < vals.items.size(); ++i) {
        if (vals.app[i]) {
            if (bounded && vals.pc[i] >= cap) continue;
            if (all_done || vals.pc[i] < done_below) {
                col = col_after;
                continue;
            }
        }
        walk_value(target, col, top, parent_pc, history, vals.items[i]);
    }
    bound_of(all_done, done_below);  // a nested visit of the same context may have raised it
    if (!bounded)
        setitem(handled, context, py::none());
    else if (!all_done && cap > done_below)
        setitem(handled, context, py::int_(cap));
    return true;
}

void TripleWalk::walk_value(py::handle target, py::object &col, py::handle top, py::handle parent_pc,
                           py::handle history, py::handle val) {
    if (!is_app(val)) {
        py::object triple = py::make_tuple(py::make_tuple(val), py::none(), py::make_tuple(target));
        walk(val, col, top, parent_pc, history);
        add_to(triples, triple);
        return;
    }
    py::object f = getitem(val, 0), params = getitem(val, 1), pc = getitem(val, 2);
    if (!parent_pc.is_none() && truth(steal(PyObject_RichCompare(pc.ptr(), parent_pc.ptr(), Py_GE)))) return;
    py::object triple = py::make_tuple(params, py::make_tuple(f, pc), py::make_tuple(target));
    if ((starts_with(target, "table:") || starts_with(target, "object:")) && starts_with(top, "table:"))
        add_table_def(top, target, f, params, pc);
    if (starts_with(target, "column:")) col = py::reinterpret_borrow<py::object>(target);
    if (!col.is_none()) {
        if (!contains(info(), target) || table_has_column(target, col))
            add_def(col, target, f, params, pc);
    }
    // Every key that is no column label files the same uses (once is enough:
    // a summary holds a statement once); each argument's labels are walked
    // with this application's pc as their bound.
    bool uses_filed = false;
    py::object pit = iter_of(params);
    while (py::object pair = next_of(pit)) {
        py::object kv[2];
        zc::unpack(pair, kv, 2);
        if (!uses_filed && !starts_with(kv[0], "column:")) {
            uses_filed = true;
            py::object cit = iter_of(labels_of(val, true));
            while (py::object c = next_of(cit)) add_use(c, target, f, params, pc);
        }
        py::object tit = iter_of(labels_of(kv[1], false));
        while (py::object t = next_of(tit)) walk(t, col, top, pc, history);
    }
    add_to(triples, triple);
}

py::dict retain_only_target_columns(bool debug, py::handle summary, py::handle columns) {
    if (debug) log_debug(plus(py::str("retain_only_target_columns: "), text_of(columns)));
    py::dict out;
    py::object it = iter_of(columns);
    while (py::object c = next_of(it)) setitem(out, c, contains(summary, c) ? getitem(summary, c) : new_set());
    return out;
}

// The largest parent pc other than None among the visits, or None.
py::object last_pc_of(py::handle history) {
    py::object best;
    py::object it = iter_of(history);
    while (py::object visit = next_of(it)) {
        py::object pc = getitem(visit, 3);
        if (pc.is_none()) continue;
        if (!best || truth(steal(PyObject_RichCompare(pc.ptr(), best.ptr(), Py_GT)))) best = pc;
    }
    return best ? best : py::none();
}

}  // namespace

py::object make_triples(py::handle self, py::handle targets, py::handle ignore_set, py::handle ignore_get,
                        py::handle reorder) {
    TripleWalk w;
    w.env = attr_of(self, "get_env")();
    w.debug = debug_on();
    if (w.debug) log_debug(py::str("-- make_triples --"));
    w.symbol_func_set = plus(py::str("function:"), text_of(global_attr("dep", "symbol_set")));
    w.ignore_set = truth(ignore_set);
    w.ignore_get = truth(ignore_get);
    // Made for this call, never called by it, released when it returns.
    py::object subexpr_finder = make_subexpr_finder();

    py::object target_columns = new_set();
    py::object it = iter_of(zc::one_if_text(targets));  // one text is one label
    while (py::object target = next_of(it)) {
        py::object history = new_set();
        w.handled = py::dict();
        w.walk(target, py::none(), target, py::none(), history);
        py::object last_pc = last_pc_of(history);
        py::object cit = iter_of(w.get_columns(target));
        while (py::object column = next_of(cit)) {
            add_to(target_columns, column);
            w.walk(column, column, column, last_pc, history);
        }
    }
    py::object g = attr_of(self, "make_reachability_graph")(w.triples, py::arg("reverse") = true);
    py::object source_finder = make_source_finder(self, g);

    py::object sdef = w.sdef, suse = w.suse, stbl = w.stbl;
    if (length(target_columns) > 0) {
        sdef = retain_only_target_columns(w.debug, sdef, target_columns);
        suse = retain_only_target_columns(w.debug, suse, target_columns);
    }
    if (truth(reorder)) {
        for (const char *step : {"reorder_summary", "reassign_object_ids"}) {
            py::object three[3];
            zc::unpack(attr_of(self, step)(sdef, suse, stbl), three, 3);
            sdef = three[0], suse = three[1], stbl = three[2];
        }
    }
    py::dict summaries;
    summaries["def"] = sdef;
    summaries["use"] = suse;
    summaries["tbldef"] = stbl;
    return py::make_tuple(w.triples, summaries);
}

py::object make_reachability_graph(py::handle triples, py::handle reverse) {
    bool reversed = truth(reverse);
    py::dict g;
    py::object it = iter_of(triples);
    while (py::object triple = next_of(it)) {
        py::object parts[3];
        zc::unpack(triple, parts, 3);
        py::object nit = iter_of(parts[reversed ? 2 : 0]);
        while (py::object node = next_of(nit)) file_under(g, node, triple);
    }
    return std::move(g);
}

namespace {

// The depth-first walk of reachable_from, one step per request.  Each open
// frame is a node being expanded: its remaining entries, and the next nodes
// of the entry last yielded (iterated only when the following step is asked).
struct ReachWalk {
    py::object graph, node, nodes;
    py::object starts, visited;
    struct Frame {
        py::object node, entries;
        py::object pending;  // next_nodes of the entry last yielded, not yet iterated
        py::object next_it;  // iterator over them
    };
    std::vector<Frame> stack;
    bool started = false;

    void start() {
        started = true;
        if (nodes.is_none()) {
            if (node.is_none()) throw py::value_error("should specify either node or nodes.");
            nodes = py::make_tuple(node);
        } else if (!node.is_none()) {
            global_attr("logging", "warn")(py::str("both `node` and `nodes` are specified."));
        }
        visited = new_set();
        starts = iter_of(nodes);
    }
    void enter(py::handle n) {
        if (contains(visited, n)) return;
        add_to(visited, n);
        if (!contains(graph, n)) return;
        stack.push_back({py::reinterpret_borrow<py::object>(n), iter_of(getitem(graph, n)), {}, {}});
    }
    py::object next() {
        if (!started) start();
        for (;;) {
            if (stack.empty()) {
                py::object s = next_of(starts);
                if (!s) return py::object();
                enter(s);
                continue;
            }
            Frame &f = stack.back();
            if (f.pending) {
                f.next_it = iter_of(f.pending);
                f.pending = py::object();
            }
            if (f.next_it) {
                if (py::object m = next_of(f.next_it)) {
                    enter(m);  // may grow the stack: `f` is not used after this
                    continue;
                }
                f.next_it = py::object();
            }
            py::object entry = next_of(f.entries);
            if (!entry) {
                stack.pop_back();
                continue;
            }
            py::object parts[3];
            zc::unpack(entry, parts, 3);
            f.pending = parts[2];
            return py::make_tuple(f.node, parts[1], parts[2]);
        }
    }
    int traverse(visitproc visit, void *arg) {
        if (int r = zc::visit_all(visit, arg, graph, node, nodes, starts, visited)) return r;
        for (const Frame &f : stack)
            if (int r = zc::visit_all(visit, arg, f.node, f.entries, f.pending, f.next_it)) return r;
        return 0;
    }
};

}  // namespace

py::object reachable_from(py::handle dependency, py::handle node, py::handle nodes) {
    auto w = std::make_unique<ReachWalk>();
    w->graph = py::reinterpret_borrow<py::object>(dependency);
    w->node = py::reinterpret_borrow<py::object>(node);
    w->nodes = py::reinterpret_borrow<py::object>(nodes);
    return zc::lazy_iter(std::move(w), "Tracking.reachable_from");
}

}  // namespace ztrack
