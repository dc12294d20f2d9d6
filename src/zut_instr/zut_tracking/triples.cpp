// Tracking.make_triples: the walk from target labels back through the
// interpreted Env into triples and the "def", "use" and "tbldef" summaries;
// the reachability graph of triples and the lazy walk over such a graph.
#include "triples.hpp"

#include <memory>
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
    // a column named by an integer is found too.
    bool table_has_column(py::handle target, py::handle col) {
        py::object it = iter_of(getitem(info(), target));
        while (py::object pair = next_of(it)) {
            py::object bare = global_attr("misc", "remove_prefix")(col, py::str("column:"));
            py::object nit = iter_of(getitem(pair, 0));
            while (py::object name = next_of(nit))
                if (eq(bare, name_text(name))) return true;
        }
        return false;
    }

    void walk(py::handle target, py::object col, py::handle top, py::handle parent_pc, py::handle history);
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
    py::object it = iter_of(vals);
    while (py::object val = next_of(it)) walk_value(target, col, top, parent_pc, history, val);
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

    py::object target_columns = new_set();
    py::object it = iter_of(targets);
    while (py::object target = next_of(it)) {
        py::object history = new_set();
        w.walk(target, py::none(), target, py::none(), history);
        py::object last_pc = last_pc_of(history);
        py::object cit = iter_of(w.get_columns(target));
        while (py::object column = next_of(cit)) {
            add_to(target_columns, column);
            w.walk(column, column, column, last_pc, history);
        }
    }
    attr_of(self, "make_reachability_graph")(w.triples, py::arg("reverse") = true);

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
};

}  // namespace

py::object reachable_from(py::handle dependency, py::handle node, py::handle nodes) {
    auto w = std::make_shared<ReachWalk>();
    w->graph = py::reinterpret_borrow<py::object>(dependency);
    w->node = py::reinterpret_borrow<py::object>(node);
    w->nodes = py::reinterpret_borrow<py::object>(nodes);
    return zc::lazy_iter([w]() { return w->next(); });
}

}  // namespace ztrack
