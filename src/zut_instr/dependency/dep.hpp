// dependency: trace interpretation (Env, TraceInterpreter, labels, expression
// functions) and the dependency graph built from trace records.
//
// Shared declarations of the module's concern files:
//   module.cpp       start-up, binding every name in its place
//   common.cpp       small helpers of this module
//   labels.cpp       type tables and objlabel / collabel / oplabel
//   expr.cpp         derived_from_column, reset_pc, remove_recursion, ...
//   env.cpp          the Env class (state, queries, metadata)
//   insert.cpp       Env item assignment
//   thinning.cpp     the per-Env index behind the duplicate and recursion passes
//   env_json.cpp     Env.dump_json / Env.load_json
//   interp.cpp       the TraceInterpreter class, line and meta records
//   records.cpp      get, set and ini records
//   calls.cpp        call records
//   graph.cpp        the Dependency class (graph.hpp)
//   graph_walk.cpp   node elimination and reachability
//   graph_text.cpp   DOT and JSON texts of a graph
//   graph_build.cpp  graph builders, CallTracer, DependencyAnalyzer
#pragma once

#include "native.hpp"
#include "record/schema.hpp"
#include "zut_core.hpp"

#include <memory>
#include <string>

namespace dep {
namespace py = pybind11;
namespace schema = zc::record;

extern PyObject *g_dict;  // the module's dict (kept for the process)

// A module-level name, read at each use.
inline py::object global(const char *name) { return zc::global(g_dict, name); }

// The native functions of this module.
constexpr zc::Natives native{"zut_instr.dependency"};

// The module functions that the C++ code calls directly while their names
// still hold the module's own objects (see zc::Overridable).
struct Originals {
    zc::Overridable objlabel, collabel, oplabel;
    zc::Overridable derived_from_column, reset_pc, remove_recursion, remove_duplicates;
};
extern Originals g_orig;

using zc::contains;
using zc::get_or_none;
using zc::getitem;
using zc::interned;
using zc::iter_of;
using zc::next_of;
using zc::steal;
using zc::truth;

// A new tuple that the cyclic collector does not track when it holds only
// untracked objects (texts, numbers, such tuples), as the collector itself
// would decide at its next pass; expressions are built of these.
inline py::object untrack(py::object t) {
    if (PyTuple_CheckExact(t.ptr())) _PyTuple_MaybeUntrack(t.ptr());
    return t;
}
template <typename... Args>
py::object tup(Args &&...args) {
    return untrack(py::make_tuple(std::forward<Args>(args)...));
}
// getattr(o, name) for a literal name (looked up by its interned text).
inline py::object attr_of(py::handle o, const char *literal) { return zc::attr_of(o, interned(literal)); }
inline py::object new_set() { return steal(PySet_New(nullptr)); }
inline void set_add(py::handle s, py::handle v) {
    if (PySet_Add(s.ptr(), v.ptr()) < 0) throw py::error_already_set();
}
inline Py_ssize_t length(py::handle o) {
    Py_ssize_t n = PyObject_Length(o.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}
// sorted(items, key=itemgetter(index)): a stable sort on one element.
py::list sorted_by_item(py::handle items, Py_ssize_t index);
// Unpacking into exactly two items (any iterable), with this module's
// unpacking texts ("need more than 1 value to unpack").
inline void unpack2(py::handle item, py::object &a, py::object &b) {
    py::object out[2];
    zc::unpack(item, out, 2, zc::UnpackText::counted);
    a = std::move(out[0]);
    b = std::move(out[1]);
}
// format(x, "") as text: a str is taken unchanged.
py::object text_of(py::handle x);
// prefix + format(x, "")
py::object prefixed(const char *prefix, py::handle x);
// text.startswith(prefix), through the object's own method unless it is an exact str.
bool starts_with(py::handle text, const char *prefix);
// a < b and a != b with the interpreter's comparisons.
bool less(py::handle a, py::handle b);

// Debug logging through the module-level `logging` (the package logger module).
// Texts are only built when the package logger would emit them.
inline bool debug_on() { return zc::debug_enabled(global("logging")); }
void log_debug(const py::object &text);
void log_info(const py::object &text);
py::str str_of(py::handle o);

using zc::RecursionGuard;  // deep input raises RecursionError

// "function:" followed by the current value of a module-level symbol.
inline py::object symbol_label(const char *symbol) {
    return steal(PyNumber_Add(interned("function:"), global(symbol).ptr()));
}

// ---- labels.cpp ----
void bind_type_tables(py::module_ &m);  // CONST_TYPES, TABLE_TYPES, FILE_TYPES
void bind_label_functions(py::module_ &m);  // objlabel, collabel, oplabel
py::object objlabel(py::handle obj);
py::object collabel(py::handle col);
py::object oplabel(py::handle func);

// ---- expr.cpp ----
void bind_expression_functions(py::module_ &m);
bool derived_from_column(py::handle val);
py::object reset_pc(py::handle val);  // with the default pc 0
py::object remove_duplicates(py::handle vals);
py::object remove_recursion(py::handle vals, py::handle k);
// The direct C++ versions (the module-level callables wrap these).
py::object reset_pc_impl(py::handle val, py::handle pc);
py::object remove_recursion_impl(py::handle vals, py::handle k);
bool is_same_text(const py::object &e1, const py::object &e2, py::handle key);
// The order in which the recursion pass takes a label's values: the
// non-tuples in iteration order, then the tuples stably sorted by their pc.
py::list recursion_order(py::handle vals);

// ---- env.cpp / env_json.cpp ----
void bind_env_class(py::module_ &m);
void add_env_json_methods(py::dict ns);
py::object env_setitem(py::object self, py::object key, py::object vals);  // insert.cpp
py::object tuplify(py::handle self, py::handle obj);  // through self.tuplify
// Env item assignment and lookup, through the instance (subclass overrides apply).
inline void env_set(py::handle env, py::handle key, py::handle vals) {
    if (PyObject_SetItem(env.ptr(), key.ptr(), vals.ptr()) < 0) throw py::error_already_set();
}
inline py::object env_get(py::handle env, py::handle key) { return getitem(env, key); }

// ---- interp.cpp / records.cpp / calls.cpp ----
void bind_interpreter_class(py::module_ &m);
// The "columns" entry of an encoded table as the table information takes it:
// the entry itself, or, when a name in it cannot be hashed (a list, dict or
// set label, one whose __hash__ raises), a copy with each such name read as
// the text "<unrepresentable: ExceptionType>" that the recorder writes for a
// label it cannot write.
py::object hashable_columns(py::handle columns);
void add_record_methods(py::dict ns);  // exec_ini, exec_get, exec_set
void add_call_methods(py::dict ns);    // exec_call

}  // namespace dep
