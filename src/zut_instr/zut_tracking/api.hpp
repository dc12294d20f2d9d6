// zut_tracking: what the tracking API's own concern files share (the bodies
// of the lifecycle, interpretation, query and expression members, and the
// helpers they use).  The triples and summaries keep to zut_tracking.hpp.
#pragma once

#include "zut_tracking.hpp"

namespace ztrack {
namespace api {

using zc::attr_of;
using zc::contains;
using zc::getitem;
using zc::iter_of;
using zc::next_of;
using zc::setitem;
using zc::steal;
using zc::truth;

// Comparisons and texts with the interpreter's own rules.
bool equal(py::handle a, py::handle b);
bool greater(py::handle a, py::handle b);
py::str text_of(py::handle x);  // format(x, "")
bool ends_with(py::handle text, py::handle suffix);

// ---- the check of records (check.cpp), made before any record is read ----

// The trace of a Tracking object, once it is known to be a sequence of
// records (a Trace, a list); TypeError for a text, bytes or a value that is no
// sequence at all.
py::object trace_of(py::handle self);
// The interpreter of one run: the module's dep.TraceInterpreter as it stands
// now, made over the object's Env.
py::object new_interpreter(py::handle self, py::handle transitive, py::handle resolve_object,
                           py::handle only_column_expr);
// The object's trace, every record of it checked with the interpreter a run
// would use (for the answers that read the trace without interpreting it).
py::object checked_trace(py::handle self);

// The check of records against what their readers take, with the action
// table of one interpreter.  check() raises, for the first fault of the
// record at `position`: TypeError for a record that is no list or tuple, or
// for a field (or an item of one) of the wrong type; ValueError for a kind
// the interpreter has no action for, a wrong length, a key missing from an
// encoded object.
struct RecordCheck {
    explicit RecordCheck(py::handle interpreter);
    void check(py::handle record, Py_ssize_t position);
    // Every record of `records`, the first one at position `first`.
    void check_all(py::handle records, Py_ssize_t first);
    int traverse(visitproc visit, void *arg) const;
    // Remembers the dependency module's label functions, at the start-up.
    static void keep_label_functions(py::handle dependency);

    py::object actions;  // the interpreter's table (None: it has the written kinds' actions)
    py::list tables;     // the dependency module's CONST_TYPES, FILE_TYPES, TABLE_TYPES (None when gone)
    py::dict rules;      // type text -> the key its label is made of
    bool own_objects = true, own_funcs = true, own_columns = true;  // label functions not rebound
};

// ---- member bodies (one file each concern), taking the member's parameters
// in order ----
// lifecycle.cpp
py::object init(py::handle self, py::handle trace);
py::object enter(py::handle self);
void exit(py::handle self, py::handle exc_type, py::handle exc_value, py::handle traceback);
py::object end_tracking(py::handle self);
py::object start();
void end_function(py::handle tr);
// interpret.cpp
py::object make_env(py::handle self, py::handle transitive, py::handle resolve_object, py::handle only_column_expr);
py::object get_env(py::handle self);
// encode.cpp
py::object encode_object_gen(py::handle self, py::handle objs);  // a generator
py::object encode_object(py::handle self, py::handle objs);
// queries.cpp
py::object get_columns(py::handle self);
py::object get_params(py::handle self, py::handle fname, py::handle pattern);  // a generator
// fit_targets.cpp
void add_fit_targets(py::handle prefix);
py::object get_fit_targets(py::handle self, py::handle params, py::handle estimator, py::handle module_name,
                           py::handle max_index);
// exprs.cpp
py::object get_last_pc(py::handle e);
py::object make_exprs(py::handle self, py::handle targets, py::handle all_columns, py::handle simple);
py::object format_expr(py::handle expr, py::handle n, py::handle numbered, py::handle simple);
// expr_tree.cpp
py::object format_exprs(py::handle self, py::handle targets, py::handle exprs, py::handle tree_format,
                        py::handle compact, py::handle simple, py::handle numbered, py::handle formatter);

}  // namespace api
}  // namespace ztrack
