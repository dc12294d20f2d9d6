// The state of one make_triples call and the two walks that fill it.
//
//   TripleWalk  (triples.cpp)         the call's Env, containers and switches,
//                                     and the plain walk: one visit per
//                                     (label, column, top, parent pc), each
//                                     step taken as it comes, with debug lines
//   SharedWalk  (triples_shared.cpp)  the same results, each piece of work
//                                     done once per call; no debug lines
//
// make_triples takes the shared walk unless debug lines are wanted; when the
// shared walk meets an Env it does not handle (see triples_shared.cpp), the
// call starts again with the plain walk.
#pragma once

#include "triples.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

namespace ztrack {

struct TripleWalk {
    TripleWalk();
    ~TripleWalk();
    TripleWalk(const TripleWalk &) = delete;
    TripleWalk &operator=(const TripleWalk &) = delete;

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

    // Empties the containers the walks fill (a new start of the call).
    void restart() {
        triples = new_set();
        sdef = py::dict();
        suse = py::dict();
        stbl = py::dict();
        values_of.clear();
        handled = py::dict();
    }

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

    Values &values(py::handle vals);

    // (output, (f, params, pc)) under `key`, unless the set filter drops it.
    bool dropped_as_set(py::handle f) const { return ignore_set && starts_with(f, symbol_func_set); }
    static py::object statement(py::handle output, py::handle f, py::handle params, py::handle pc) {
        return py::make_tuple(output, py::make_tuple(f, params, pc));
    }
    void add_def(py::handle col, py::handle output, py::handle f, py::handle params, py::handle pc);
    void add_use(py::handle col, py::handle output, py::handle f, py::handle params, py::handle pc);
    void add_table_def(py::handle key, py::handle tblobj, py::handle f, py::handle params, py::handle pc);

    // The labels at the leaves of an expression (only column labels when
    // `columns_only`), as a new set filled depth first in parameter order.
    static py::object labels_of(py::handle e, bool columns_only);

    // The column labels a target stands for: its column-label values, and a
    // label for every column name recorded with it.
    py::object get_columns(py::handle obj);

    // Whether a table carried the column in any of its recorded column lists.
    // Names are compared by their text, as column labels are made of them, so
    // a column named by an integer is found too.
    bool table_has_column(py::handle target, py::handle col);
    struct TableNames;
    TableNames &names_of_table(py::handle target);
    py::dict table_names_at;  // table -> its place in table_names
    std::vector<std::unique_ptr<TableNames>> table_names;

    // The plain walk.
    void walk(py::handle target, py::object col, py::handle top, py::handle parent_pc, py::handle history);
    bool walk_known(py::handle target, py::object col, py::handle top, py::handle parent_pc, py::handle history,
                    Values &vals);
    void walk_value(py::handle target, py::object &col, py::handle top, py::handle parent_pc, py::handle history,
                    py::handle val);
};

// Thrown by the shared walk when the Env is not one it handles; the call then
// starts again with the plain walk.
struct PlainWalkNeeded {};

// The walk of a make_triples call that does each piece of work once.  For a
// target, walk_target makes the target's own walk and returns its last pc (the
// largest parent pc it passed, or None); walk_column makes the walk of one of
// the target's columns under that pc.  Results go to the call's containers.
class SharedWalk {
public:
    explicit SharedWalk(TripleWalk &call);
    ~SharedWalk();
    SharedWalk(const SharedWalk &) = delete;
    SharedWalk &operator=(const SharedWalk &) = delete;

    py::object walk_target(py::handle target);
    void walk_column(py::handle column, py::handle last_pc);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace ztrack
