// make_triples' shared walk: the triples and summaries of the plain walk, with
// each piece of work done once per call, on an explicit stack.
//
// The plain walk visits a label once for every (column, top, parent pc) it is
// reached with, and at every visit handles each application of the label
// recorded before the parent pc.  On a chain of derived columns that repeats
// the same work over and over: a frame is read once per column, and each read
// reaches the frame's earlier column assignments again, under another column;
// each column walk then goes down the whole chain again under another top.
// Here the work is cut into units:
//
// - A unit is one application of one label, handled under a column and a top.
//   Its effects are its triple, its statements and the walks into the labels
//   of its arguments.  Once a unit has been handled to the end, handling it
//   again would only repeat effects, so it is passed over.
// - The top counts only when it is a table label: it is the key of the
//   "tbldef" statements, and under any other top none is filed at all.  A unit
//   handled under a table top has done all it does under no table top.
// - The column counts only for the applications of a label that is no column
//   (a column's applications are handled with the column itself), and there
//   only when the column could file a "def" statement of the application, or
//   reach an argument whose walk depends on the column it carries.  The walk
//   of a column label depends on the column it is reached with only through
//   the leaf values met before its first application in reach (the column
//   switch of the plain walk).
// - A visit handles the units of its label that are below its parent pc and
//   not yet done.  An index over the label's units (a min tree of their pcs)
//   hands those out in the order of the label's set, so a visit costs only
//   the work it does.  Leaf values are walked at every visit, as the plain
//   walk does.
//
// Passing over a finished unit removes only repeated effects, so every filing
// happens, and every key is first filed in the same order, as in the plain
// walk.  That holds while a label is never reached from inside its own walk
// with the same parent pc, which takes a cycle of labels bound to each other
// as leaf values: there the plain walk's exact visits decide what is walked
// when.  The walk then gives up, and make_triples starts again with the plain
// walk; so it does for anything but the plain data of an interpreted Env (str
// labels, tuple applications, int pcs), so that the plain walk raises its own
// errors for the rest.
//
// The target's own walk also yields its last pc, the largest parent pc among
// the visits the plain walk makes: the parent pc of each visit made here, and
// for a visit without a parent pc, the largest pc among its label's
// applications that have arguments to walk (every visit below such a visit
// has a smaller parent pc, or the same).
#include "triples_walk.hpp"

#include <algorithm>
#include <climits>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace ztrack {
namespace {

constexpr long long NO_BOUND = LLONG_MAX;  // no parent pc (no application's pc equals it)
constexpr long long NO_PC = LLONG_MIN;     // no pc seen
constexpr int NO_LABEL = -1;               // no column; no table top

// The first slot at or after `from` whose value is below a bound.
class MinTree {
public:
    explicit MinTree(const std::vector<long long> &values) {
        while (width < values.size()) width <<= 1;
        tree.assign(2 * width, NO_BOUND);
        std::copy(values.begin(), values.end(), tree.begin() + static_cast<std::ptrdiff_t>(width));
        for (size_t i = width - 1; i > 0; --i) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
    }
    void clear(size_t slot) {
        size_t i = width + slot;
        tree[i] = NO_BOUND;
        for (i >>= 1; i > 0; i >>= 1) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
    }
    // -1 when there is none.
    long find(size_t from, long long bound) const { return find(1, 0, width, from, bound); }

private:
    size_t width = 1;
    std::vector<long long> tree;

    long find(size_t node, size_t lo, size_t hi, size_t from, long long bound) const {
        if (hi <= from || tree[node] >= bound) return -1;
        if (hi - lo == 1) return static_cast<long>(lo);
        size_t mid = (lo + hi) / 2;
        long found = find(2 * node, lo, mid, from, bound);
        return found >= 0 ? found : find(2 * node + 1, mid, hi, from, bound);
    }
};

// Units of one label that one kind of visit handles, in the order of the
// label's set: each one's position there and, until it is done, its pc.
struct UnitIndex {
    std::vector<int> units, positions;
    MinTree pcs;

    UnitIndex(std::vector<int> u, std::vector<int> p, const std::vector<long long> &pc)
        : units(std::move(u)), positions(std::move(p)), pcs(pc) {}
    // The slot of the first unit not done after position `after` whose pc
    // is below `bound`, or -1.
    long next(int after, long long bound) const {
        auto from = std::upper_bound(positions.begin(), positions.end(), after) - positions.begin();
        return pcs.find(static_cast<size_t>(from), bound);
    }
    void done(int position) {
        auto at = std::lower_bound(positions.begin(), positions.end(), position);
        if (at != positions.end() && *at == position) pcs.clear(static_cast<size_t>(at - positions.begin()));
    }
};

struct Label {
    enum Kind : char { OTHER, COLUMN, TABLE, OBJECT, CONSTANT };
    py::object text;
    Kind kind = OTHER;
    bool loaded = false, bound = false;  // bound: the Env holds a set for it
    std::vector<int> items;              // per position: a unit, or ~label for a leaf value
    std::vector<int> leaf_positions;
    std::vector<py::object> leaf_triples;  // one for each leaf value
    std::vector<long long> least_pc;       // the least application pc at positions 0..i
    long long top_parent_pc = NO_PC;       // the largest pc of its applications with arguments to walk
    int in_info = -1;                      // whether env.table_info holds it (-1: not asked yet)
    bool sorted = false;                   // its units sorted into the two kinds
    std::vector<int> free_units, column_units;
    std::unordered_map<int, UnitIndex> free_index;         // by table top
    std::unordered_map<long long, UnitIndex> column_index;  // by (column, table top)
};

struct Unit {
    int label = 0, position = 0;
    long long pc = 0;
    py::object f, stmt, triple;
    bool dropped = false;  // by the set filter: none of its statements is filed
    struct Arg {
        bool column_key = false;
        std::vector<int> labels;  // the labels its walk goes on into, in the order of their set
    };
    std::vector<Arg> args;
    std::vector<int> uses;  // the column labels it is filed under as a use
    // Free: what it does is the same under every column it may be handled
    // with (always so for a column's own applications).
    bool free = true;
    bool done_untopped = false;
    std::vector<int> done_tops;
};

// A key of up to four numbers, for the sets of visits and of finished units.
struct Key {
    long long a, b, c, d;
    bool operator==(const Key &o) const { return a == o.a && b == o.b && c == o.c && d == o.d; }
};
struct KeyHash {
    size_t operator()(const Key &k) const {
        size_t h = std::hash<long long>()(k.a);
        for (long long x : {k.b, k.c, k.d}) h = h * 1000003u ^ std::hash<long long>()(x);
        return h;
    }
};

long long pair_key(int a, int b) {
    return (static_cast<long long>(a + 1) << 32) | static_cast<unsigned>(b + 1);
}

// Plain data only: an exact str, or an exact tuple whose item 1 is a tuple of
// (str key, plain value) pairs; any other value holds no label.
void check_expr(py::handle v) {
    PyObject *o = v.ptr();
    if (PyUnicode_CheckExact(o)) return;
    if (PyUnicode_Check(o) || PyList_Check(o)) throw PlainWalkNeeded();
    if (!PyTuple_Check(o)) return;
    if (!PyTuple_CheckExact(o) || PyTuple_GET_SIZE(o) < 2) throw PlainWalkNeeded();
    RecursionGuard guard(" while reading an expression");
    PyObject *params = PyTuple_GET_ITEM(o, 1);
    if (!PyTuple_CheckExact(params)) throw PlainWalkNeeded();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(params); ++i) {
        PyObject *pair = PyTuple_GET_ITEM(params, i);
        if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2) throw PlainWalkNeeded();
        check_expr(PyTuple_GET_ITEM(pair, 1));
    }
}

}  // namespace

struct SharedWalk::Impl {
    TripleWalk &call;
    py::dict ids;  // label -> its number
    std::deque<Label> labels;
    std::deque<Unit> units;
    std::unordered_set<Key, KeyHash> column_units_done;  // (unit, column, table top)
    std::unordered_map<int, py::object> get_prefix;         // column -> "function:[" + name + "]"
    std::unordered_map<long long, bool> has_column;         // (table, column) -> recorded with it

    // The walk under way.
    py::object top;
    int top_table = NO_LABEL;  // the top when it is a table label
    bool own = false;          // a target's own walk
    long long last_pc = NO_PC;
    // The target's visits (label, column, table top, parent pc).
    std::unordered_set<Key, KeyHash> history;
    // The visits under way, as (label, parent pc): met again, a cycle of leaf
    // values has been followed.
    std::unordered_set<Key, KeyHash> walking;

    struct Frame {
        bool unit_frame = false;
        int label = 0, column = NO_LABEL;  // a visit: its label and the column it carries
        long long bound = NO_BOUND;
        int cursor = -1;                   // the last position handled
        size_t next_leaf = 0;
        py::object pending;                // a leaf value's triple, added once its walk is over
        int unit = 0;                      // a unit: which, and where its argument walk is
        size_t arg = 0, child = 0;
        bool arg_started = false, uses_filed = false;
    };
    std::vector<Frame> stack;

    explicit Impl(TripleWalk &c) : call(c) {}

    int intern(py::handle text) {
        PyObject *found = PyDict_GetItemWithError(ids.ptr(), text.ptr());
        if (found) return static_cast<int>(PyLong_AsLong(found));
        if (PyErr_Occurred()) throw py::error_already_set();
        int id = static_cast<int>(labels.size());
        setitem(ids, text, py::int_(id));
        labels.emplace_back();
        Label &l = labels.back();
        l.text = py::reinterpret_borrow<py::object>(text);
        if (starts_with(text, "column:")) l.kind = Label::COLUMN;
        else if (starts_with(text, "table:")) l.kind = Label::TABLE;
        else if (starts_with(text, "object:")) l.kind = Label::OBJECT;
        else if (starts_with(text, "const:")) l.kind = Label::CONSTANT;
        return id;
    }

    int make_unit(int label, int position, py::handle item) {
        PyObject *o = item.ptr();
        if (!PyTuple_CheckExact(o) || PyTuple_GET_SIZE(o) < 3) throw PlainWalkNeeded();
        py::handle f = PyTuple_GET_ITEM(o, 0), params = PyTuple_GET_ITEM(o, 1), pc = PyTuple_GET_ITEM(o, 2);
        if (!PyUnicode_CheckExact(f.ptr()) || !PyTuple_CheckExact(params.ptr()) || !PyLong_CheckExact(pc.ptr()))
            throw PlainWalkNeeded();
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(pc.ptr(), &overflow);
        if (overflow || (n == -1 && PyErr_Occurred()) || n == NO_BOUND || n == NO_PC) {
            PyErr_Clear();
            throw PlainWalkNeeded();
        }
        Unit u;
        u.label = label;
        u.position = position;
        u.pc = n;
        u.f = py::reinterpret_borrow<py::object>(f);
        u.dropped = call.dropped_as_set(f);
        bool any_plain_key = false, any_label = false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(params.ptr()); ++i) {
            PyObject *pair = PyTuple_GET_ITEM(params.ptr(), i);
            if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2) throw PlainWalkNeeded();
            py::handle key = PyTuple_GET_ITEM(pair, 0), value = PyTuple_GET_ITEM(pair, 1);
            if (!PyUnicode_CheckExact(key.ptr())) throw PlainWalkNeeded();
            check_expr(value);
            Unit::Arg arg;
            arg.column_key = starts_with(key, "column:");
            any_plain_key = any_plain_key || !arg.column_key;
            py::object it = iter_of(TripleWalk::labels_of(value, false));
            while (py::object t = next_of(it)) arg.labels.push_back(intern(t));
            any_label = any_label || !arg.labels.empty();
            u.args.push_back(std::move(arg));
        }
        if (any_plain_key) {
            py::object it = iter_of(TripleWalk::labels_of(item, true));
            while (py::object c = next_of(it)) u.uses.push_back(intern(c));
        }
        py::handle output = labels[label].text;
        py::object expr = py::make_tuple(f, params, pc);
        u.stmt = py::make_tuple(output, expr);
        u.triple = py::make_tuple(params, py::make_tuple(f, pc), py::make_tuple(output));
        if (PyObject_Hash(u.stmt.ptr()) == -1) {
            PyErr_Clear();
            throw PlainWalkNeeded();
        }
        if (any_label) labels[label].top_parent_pc = std::max(labels[label].top_parent_pc, n);
        units.push_back(std::move(u));
        return static_cast<int>(units.size() - 1);
    }

    // Reads the label's set from the Env, once per call.
    void load(int id) {
        Label &l = labels[id];
        if (l.loaded) return;
        l.loaded = true;
        if (l.kind == Label::CONSTANT) return;
        py::object vals = getitem(call.env, l.text);
        if (vals.is_none()) return;
        l.bound = true;
        long long least = NO_BOUND;
        py::object it = iter_of(vals);
        while (py::object item = next_of(it)) {
            int position = static_cast<int>(l.items.size());
            if (PyUnicode_CheckExact(item.ptr())) {
                int leaf = intern(item);
                l.items.push_back(~leaf);
                l.leaf_positions.push_back(position);
                l.leaf_triples.push_back(py::make_tuple(py::make_tuple(item), py::none(), py::make_tuple(l.text)));
            } else {
                int u = make_unit(id, position, item);
                l.items.push_back(u);
                least = std::min(least, units[static_cast<size_t>(u)].pc);
            }
            l.least_pc.push_back(least);
        }
    }

    // The position of the first application below `bound`, or INT_MAX.
    static int first_in_reach(const Label &l, long long bound) {
        auto at = std::partition_point(l.least_pc.begin(), l.least_pc.end(),
                                       [bound](long long pc) { return pc >= bound; });
        return at == l.least_pc.end() ? INT_MAX : static_cast<int>(at - l.least_pc.begin());
    }

    // Whether the walk of `id` under the parent pc `bound` does the same
    // whatever column it carries.
    bool column_blind(int id, long long bound) {
        Label &l = labels[id];
        if (l.kind == Label::CONSTANT) return true;
        load(id);
        if (!l.bound || l.items.empty()) return true;
        if (l.kind != Label::COLUMN) return false;
        return l.leaf_positions.empty() || first_in_reach(l, bound) < l.leaf_positions[0];
    }

    void sort_units(int id) {
        Label &l = labels[id];
        if (l.sorted) return;
        l.sorted = true;
        for (int item : l.items) {
            if (item < 0) continue;
            Unit &u = units[static_cast<size_t>(item)];
            if (l.kind != Label::COLUMN) {
                u.free = u.dropped;
                for (const Unit::Arg &arg : u.args)
                    for (int t : arg.labels)
                        if (u.free && !column_blind(t, u.pc)) u.free = false;
            }
            (u.free ? l.free_units : l.column_units).push_back(item);
        }
    }

    bool done(const Unit &u, int unit, int column, int table) const {
        if (!u.free) return column_units_done.count({unit, column, table, 0}) > 0;
        if (table == NO_LABEL) return u.done_untopped;
        return std::find(u.done_tops.begin(), u.done_tops.end(), table) != u.done_tops.end();
    }

    UnitIndex *index_of(int id, bool free, int column, int table) {
        Label &l = labels[id];
        const std::vector<int> &members = free ? l.free_units : l.column_units;
        if (members.empty()) return nullptr;
        if (free) {
            auto found = l.free_index.find(table);
            if (found != l.free_index.end()) return &found->second;
        } else {
            auto found = l.column_index.find(pair_key(column, table));
            if (found != l.column_index.end()) return &found->second;
        }
        std::vector<int> positions;
        std::vector<long long> pcs;
        for (int m : members) {
            const Unit &u = units[static_cast<size_t>(m)];
            positions.push_back(u.position);
            pcs.push_back(done(u, m, column, table) ? NO_BOUND : u.pc);
        }
        UnitIndex ix(members, std::move(positions), pcs);
        if (free) return &l.free_index.emplace(table, std::move(ix)).first->second;
        return &l.column_index.emplace(pair_key(column, table), std::move(ix)).first->second;
    }

    void mark_done(int unit, int column) {
        Unit &u = units[static_cast<size_t>(unit)];
        Label &l = labels[static_cast<size_t>(u.label)];
        for (int table : {top_table, NO_LABEL}) {
            if (u.free) {
                if (table == NO_LABEL) u.done_untopped = true;
                else u.done_tops.push_back(table);
                auto found = l.free_index.find(table);
                if (found != l.free_index.end()) found->second.done(u.position);
            } else {
                column_units_done.insert({unit, column, table, 0});
                auto found = l.column_index.find(pair_key(column, table));
                if (found != l.column_index.end()) found->second.done(u.position);
            }
            if (top_table == NO_LABEL) break;
        }
    }

    bool in_info(int id) {
        Label &l = labels[id];
        if (l.in_info < 0) l.in_info = contains(call.info(), l.text) ? 1 : 0;
        return l.in_info == 1;
    }
    bool table_has(int table, int column) {
        long long key = pair_key(table, column);
        auto found = has_column.find(key);
        if (found != has_column.end()) return found->second;
        bool has = call.table_has_column(labels[table].text, labels[column].text);
        has_column.emplace(key, has);
        return has;
    }
    bool dropped_as_get(const Unit &u, int column) {
        if (!call.ignore_get) return false;
        auto found = get_prefix.find(column);
        if (found == get_prefix.end()) {
            py::object name = global("remove_prefix")(labels[column].text, py::str("column:"));
            found = get_prefix.emplace(column, plus(plus(py::str("function:["), name), py::str("]"))).first;
        }
        return starts_with(u.f, found->second);
    }

    // A visit of `id` carrying `column` under the parent pc `bound`: opens a
    // frame for it unless there is nothing to walk.
    void visit(int id, int column, long long bound) {
        if (!history.insert({id, column, top_table, bound}).second) return;
        if (own && bound != NO_BOUND) last_pc = std::max(last_pc, bound);
        Label &l = labels[id];
        if (l.kind == Label::CONSTANT) return;
        load(id);
        if (!l.bound) return;
        if (own && bound == NO_BOUND) last_pc = std::max(last_pc, l.top_parent_pc);
        sort_units(id);
        Frame f;
        f.label = id;
        f.column = column;
        f.bound = bound;
        if (!walking.insert({id, bound, 0, 0}).second) throw PlainWalkNeeded();
        stack.push_back(std::move(f));
    }

    void step_visit() {
        Frame &f = stack.back();
        if (f.pending) {
            add_to(call.triples, f.pending);
            f.pending = py::object();
        }
        Label &l = labels[static_cast<size_t>(f.label)];
        while (f.next_leaf < l.leaf_positions.size() && l.leaf_positions[f.next_leaf] <= f.cursor) ++f.next_leaf;
        int best = INT_MAX, unit = -1;
        if (f.next_leaf < l.leaf_positions.size()) best = l.leaf_positions[f.next_leaf];
        for (bool free : {true, false}) {
            if (free ? l.free_units.empty() : l.column_units.empty()) continue;
            UnitIndex *ix = index_of(f.label, free, f.column, top_table);
            long slot = ix->next(f.cursor, f.bound);
            if (slot >= 0 && ix->positions[static_cast<size_t>(slot)] < best) {
                best = ix->positions[static_cast<size_t>(slot)];
                unit = ix->units[static_cast<size_t>(slot)];
            }
        }
        if (best == INT_MAX) {
            walking.erase({f.label, f.bound, 0, 0});
            stack.pop_back();
            return;
        }
        f.cursor = best;
        if (unit < 0) {
            int leaf = ~l.items[static_cast<size_t>(best)];
            bool switched = l.kind == Label::COLUMN && first_in_reach(l, f.bound) < best;
            f.pending = l.leaf_triples[f.next_leaf];
            int column = switched ? f.label : f.column;
            long long bound = f.bound;
            visit(leaf, column, bound);  // `f` may be moved from here on
            return;
        }
        int column = l.kind == Label::COLUMN ? f.label : f.column;
        start_unit(unit, column);
    }

    void start_unit(int unit, int column) {
        Unit &u = units[static_cast<size_t>(unit)];
        Label &l = labels[static_cast<size_t>(u.label)];
        if ((l.kind == Label::TABLE || l.kind == Label::OBJECT) && top_table != NO_LABEL && !u.dropped)
            file_under(call.stbl, top, u.stmt);
        if (column != NO_LABEL && (!in_info(u.label) || table_has(u.label, column)) && !u.dropped &&
            !dropped_as_get(u, column))
            file_under(call.sdef, labels[static_cast<size_t>(column)].text, u.stmt);
        Frame f;
        f.unit_frame = true;
        f.unit = unit;
        f.column = column;
        stack.push_back(std::move(f));
    }

    void step_unit() {
        Frame &f = stack.back();
        Unit &u = units[static_cast<size_t>(f.unit)];
        while (f.arg < u.args.size()) {
            const Unit::Arg &arg = u.args[f.arg];
            if (!f.arg_started) {
                f.arg_started = true;
                if (!f.uses_filed && !arg.column_key) {
                    f.uses_filed = true;
                    if (!u.dropped)
                        for (int c : u.uses) file_under(call.suse, labels[static_cast<size_t>(c)].text, u.stmt);
                }
            }
            if (f.child < arg.labels.size()) {
                int t = arg.labels[f.child++];
                visit(t, f.column, u.pc);  // `f` may be moved from here on
                return;
            }
            ++f.arg;
            f.child = 0;
            f.arg_started = false;
        }
        add_to(call.triples, u.triple);
        int unit = f.unit, column = f.column;
        stack.pop_back();
        mark_done(unit, column);
    }

    void run() {
        while (!stack.empty()) {
            if (stack.back().unit_frame) step_unit();
            else step_visit();
        }
    }

    void begin(py::handle top_label, bool own_walk) {
        if (!PyUnicode_CheckExact(top_label.ptr())) throw PlainWalkNeeded();
        top = py::reinterpret_borrow<py::object>(top_label);
        int id = intern(top_label);
        top_table = labels[static_cast<size_t>(id)].kind == Label::TABLE ? id : NO_LABEL;
        own = own_walk;
    }
};

SharedWalk::SharedWalk(TripleWalk &call) : impl(new Impl(call)) {}
SharedWalk::~SharedWalk() = default;

py::object SharedWalk::walk_target(py::handle target) {
    Impl &w = *impl;
    w.history.clear();
    w.begin(target, true);
    w.last_pc = NO_PC;
    w.visit(w.intern(target), NO_LABEL, NO_BOUND);
    w.run();
    w.own = false;
    if (w.last_pc == NO_PC) return py::none();
    return py::int_(w.last_pc);
}

void SharedWalk::walk_column(py::handle column, py::handle last_pc) {
    Impl &w = *impl;
    long long bound = NO_BOUND;
    if (!last_pc.is_none()) {
        int overflow = 0;
        bound = PyLong_AsLongLongAndOverflow(last_pc.ptr(), &overflow);
        if (overflow || (bound == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            throw PlainWalkNeeded();
        }
    }
    w.begin(column, false);
    int id = w.intern(column);
    w.visit(id, id, bound);
    w.run();
}

}  // namespace ztrack
