// Tracking.make_triples: the walk from target labels back through the
// interpreted Env into triples and the "def", "use" and "tbldef" summaries;
// the reachability graph of triples and the lazy walk over such a graph.
#include "triples_walk.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ztrack {

TripleWalk::Values &TripleWalk::values(py::handle vals) {
    auto found = values_of.find(vals.ptr());
    if (found != values_of.end()) return found->second;
    Values v;
    v.set = py::reinterpret_borrow<py::object>(vals);
    py::object it = iter_of(vals);
    while (py::object item = next_of(it)) {
        bool app = is_app(item);
        long long pc = 0;
        if (app) {
            // The stored length, not len(): a subclass's __len__ may fail or
            // disagree with what is stored.
            PyObject *raw = PySequence_Fast_GET_SIZE(item.ptr()) >= 3 ? PySequence_Fast_GET_ITEM(item.ptr(), 2)
                                                                       : nullptr;
            int overflow = 0;
            if (raw && PyLong_CheckExact(raw)) pc = PyLong_AsLongLongAndOverflow(raw, &overflow);
            if (!raw || !PyLong_CheckExact(raw) || overflow) v.fast = false;
        } else {
            v.has_leaves = true;
        }
        v.items.push_back(item);
        v.app.push_back(app);
        v.pc.push_back(pc);
    }
    return values_of.emplace(vals.ptr(), std::move(v)).first->second;
}

void TripleWalk::add_def(py::handle col, py::handle output, py::handle f, py::handle params, py::handle pc) {
    py::object colname = global("remove_prefix")(col, py::str("column:"));
    if (dropped_as_set(f)) return;
    if (ignore_get && starts_with(f, plus(plus(py::str("function:["), colname), py::str("]")))) return;
    file_under(sdef, col, statement(output, f, params, pc));
}
void TripleWalk::add_use(py::handle col, py::handle output, py::handle f, py::handle params, py::handle pc) {
    if (dropped_as_set(f)) return;
    file_under(suse, col, statement(output, f, params, pc));
}
void TripleWalk::add_table_def(py::handle key, py::handle tblobj, py::handle f, py::handle params, py::handle pc) {
    if (dropped_as_set(f)) return;
    file_under(stbl, key, statement(tblobj, f, params, pc));
}

namespace {

void collect_targets(py::handle e, bool columns_only, py::handle res) {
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

// A set of object addresses (open addressing), to pass over the names met
// before.  Every object in it is kept alive by the set itself, so an address
// cannot be reused while it is there.
class SeenNames {
public:
    bool insert(PyObject *p) {
        if ((count + 1) * 2 > slots.size()) grow();
        size_t mask = slots.size() - 1, i = spread(p) & mask;
        while (slots[i]) {
            if (slots[i] == p) return false;
            i = (i + 1) & mask;
        }
        slots[i] = p;
        ++count;
        kept.append(py::handle(p));
        return true;
    }

private:
    std::vector<PyObject *> slots = std::vector<PyObject *>(64, nullptr);
    size_t count = 0;
    py::list kept;

    static size_t spread(PyObject *p) {
        auto v = reinterpret_cast<uintptr_t>(p) >> 4;
        return static_cast<size_t>(v * 0x9E3779B97F4A7C15ull >> 16);
    }
    void grow() {
        std::vector<PyObject *> old(slots.size() * 2, nullptr);
        old.swap(slots);
        size_t mask = slots.size() - 1;
        for (PyObject *p : old) {
            if (!p) continue;
            size_t i = spread(p) & mask;
            while (slots[i]) i = (i + 1) & mask;
            slots[i] = p;
        }
    }
};

// fn(text) for each name of one recorded column list not met before, in the
// list's order, with the text column labels are made of.
template <class Fn>
void each_new_name(py::handle names, SeenNames &seen, Fn fn) {
    if (PyTuple_CheckExact(names.ptr())) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names.ptr()); ++i) {
            PyObject *name = PyTuple_GET_ITEM(names.ptr(), i);
            if (seen.insert(name)) fn(name_text(name));
        }
        return;
    }
    py::object it = iter_of(names);
    while (py::object name = next_of(it))
        if (seen.insert(name.ptr())) fn(name_text(name));
}

}  // namespace

py::object TripleWalk::labels_of(py::handle e, bool columns_only) {
    py::object res = new_set();
    collect_targets(e, columns_only, res);
    return res;
}

// The recorded column lists of one table, read longest first and only as far
// as a question needs.  A list whose names are the first names of the longest
// list, the very objects (a frame that grew column by column), adds nothing
// and is passed over after comparing addresses.
struct TripleWalk::TableNames {
    std::vector<py::object> lists;
    size_t read = 0;
    SeenNames seen;
    py::object texts = new_set();        // the texts of the names read so far
    std::vector<py::object> in_order;    // the same, in the order they were read

    bool more() const { return read < lists.size(); }
    void read_next() {
        py::handle names = lists[read++];
        if (read > 1 && starts_the_longest(names)) return;
        each_new_name(names, seen, [&](py::handle text) {
            if (PySet_Contains(texts.ptr(), text.ptr()) == 1) return;
            add_to(texts, text);
            in_order.push_back(py::reinterpret_borrow<py::object>(text));
        });
    }
    bool starts_the_longest(py::handle names) const {
        PyObject *longest = lists[0].ptr(), *l = names.ptr();
        if (!PyTuple_CheckExact(longest) || !PyTuple_CheckExact(l)) return false;
        Py_ssize_t n = PyTuple_GET_SIZE(l);
        if (n > PyTuple_GET_SIZE(longest)) return false;
        // The frame's lists, one per assignment, hold as many addresses as
        // the chain is long: compared as blocks of memory.
        return n == 0 || std::memcmp(reinterpret_cast<PyTupleObject *>(l)->ob_item,
                                     reinterpret_cast<PyTupleObject *>(longest)->ob_item,
                                     static_cast<size_t>(n) * sizeof(PyObject *)) == 0;
    }
};

TripleWalk::TripleWalk() = default;
TripleWalk::~TripleWalk() = default;

TripleWalk::TableNames &TripleWalk::names_of_table(py::handle target) {
    py::object at = zc::get_or_none(table_names_at, target);
    if (at.is_none()) {
        auto names = std::make_unique<TableNames>();
        std::vector<std::pair<Py_ssize_t, py::object>> sized;
        py::object it = iter_of(getitem(info(), target));
        while (py::object pair = next_of(it)) {
            py::object names_of_pair = getitem(pair, 0);
            Py_ssize_t n = PyObject_Length(names_of_pair.ptr());
            if (n < 0) {  // no length: read last
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
                PyErr_Clear();
            }
            sized.emplace_back(n, names_of_pair);
        }
        std::stable_sort(sized.begin(), sized.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (auto &s : sized) names->lists.push_back(std::move(s.second));
        at = py::int_(table_names.size());
        setitem(table_names_at, target, at);
        table_names.push_back(std::move(names));
    }
    return *table_names[at.cast<size_t>()];
}

bool TripleWalk::table_has_column(py::handle target, py::handle col) {
    py::object name = global_attr("misc", "remove_prefix")(col, py::str("column:"));
    TableNames &t = names_of_table(target);
    if (contains(t.texts, name)) return true;
    while (t.more()) {
        t.read_next();
        if (contains(t.texts, name)) return true;
    }
    return false;
}

py::object TripleWalk::get_columns(py::handle obj) {
    py::object cols = new_set();
    if (env.is_none()) return cols;
    py::object values = attr_of(env, "env");
    if (contains(values, obj)) {
        py::object it = iter_of(getitem(values, obj));
        while (py::object e = next_of(it))
            if (text_with(e, "column:")) add_to(cols, e);
    }
    if (contains(info(), obj)) {
        TableNames &t = names_of_table(obj);
        while (t.more()) t.read_next();
        py::object labels = new_set();
        for (const py::object &text : t.in_order) add_to(labels, plus(ZT_TEXT("column:"), text));
        cols = union_of(cols, labels);
    }
    return cols;
}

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

namespace {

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
    // Each target is walked, then each of its columns under the target's
    // last pc.  The shared walk serves unless debug lines are wanted; when it
    // gives up, the call starts again with the plain walk over the targets
    // taken so far, and goes on with it.
    std::unique_ptr<SharedWalk> shared;
    if (!w.debug && !w.env.is_none()) shared = std::make_unique<SharedWalk>(w);
    py::list taken;
    auto walk_plain = [&](py::handle target) {
        py::object history = new_set();
        w.handled = py::dict();
        w.walk(target, py::none(), target, py::none(), history);
        py::object last_pc = last_pc_of(history);
        py::object cit = iter_of(w.get_columns(target));
        while (py::object column = next_of(cit)) {
            add_to(target_columns, column);
            w.walk(column, column, column, last_pc, history);
        }
    };
    auto walk_shared = [&](py::handle target) {
        try {
            py::object last_pc = shared->walk_target(target);
            py::object cit = iter_of(w.get_columns(target));
            while (py::object column = next_of(cit)) {
                add_to(target_columns, column);
                shared->walk_column(column, last_pc);
            }
            return true;
        } catch (PlainWalkNeeded &) {
        } catch (py::error_already_set &e) {
            // The plain walk raises it again, or the error it meets first.
            if (!e.matches(PyExc_Exception)) throw;
        }
        return false;
    };
    py::object it = iter_of(zc::one_if_text(targets));  // one text is one label
    while (py::object target = next_of(it)) {
        if (shared) {
            taken.append(target);
            if (walk_shared(target)) continue;
            shared.reset();
            w.restart();
            target_columns = new_set();
            for (auto t : taken) walk_plain(t);
            continue;
        }
        walk_plain(target);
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
    w->nodes = zc::one_if_text(nodes);  // one text is one node
    return zc::lazy_iter(std::move(w), "Tracking.reachable_from");
}

}  // namespace ztrack
