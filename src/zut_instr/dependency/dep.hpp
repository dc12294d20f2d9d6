// dependency: trace interpretation (Env, TraceInterpreter, labels, expression
// functions) and, later, the dependency graph.
//
// Shared declarations of the module's concern files:
//   module.cpp    start-up, binding every name in its place
//   labels.cpp    type tables and objlabel / collabel / oplabel
//   expr.cpp      derived_from_column, reset_pc, remove_recursion, ...
//   env.cpp       the Env class (state, queries, insertion, metadata)
//   env_json.cpp  Env.dump_json / Env.load_json
//   interp.cpp    the TraceInterpreter class frame, meta and line records
//   records.cpp   get, set and ini records
//   calls.cpp     call records
//   lazy.cpp      the lazy iterator type behind the generator methods
#pragma once

#include "zut_core.hpp"

#include <functional>
#include <string>

namespace dep {
namespace py = pybind11;

extern PyObject *g_dict;  // the module's dict (borrowed; modules are never unloaded)

// A module-level name, read at each use.
inline py::object global(const char *name) { return zc::global(g_dict, name); }

// The C++ functions bound at start-up under module names.  When the module name
// still holds the original, callers take the direct C++ road; when other code
// rebinds the name, its object is called instead.  Strong references that are
// never released (no destructors run at exit).
struct Originals {
    PyObject *objlabel = nullptr;
    PyObject *collabel = nullptr;
    PyObject *oplabel = nullptr;
    PyObject *derived_from_column = nullptr;
    PyObject *reset_pc = nullptr;
    PyObject *remove_recursion = nullptr;
    PyObject *remove_duplicates = nullptr;
};
extern Originals g_orig;
void keep_original(PyObject *&slot, py::handle fn);

// Raises error_already_set when a C-API call failed.
inline py::object steal(PyObject *p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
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
inline bool truth(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
inline py::object getitem(py::handle o, py::handle key) { return steal(PyObject_GetItem(o.ptr(), key.ptr())); }
inline py::object getitem(py::handle o, Py_ssize_t i) {
    py::object key = steal(PyLong_FromSsize_t(i));
    return getitem(o, key);
}
// An interned text for a C string literal, made once per literal (held for
// the process; no destructor runs at exit).  Only for literals: the cache is
// keyed by the literal's address.
PyObject *interned(const char *literal);
inline py::object attr_of(py::handle o, const char *name) {
    return steal(PyObject_GetAttr(o.ptr(), interned(name)));
}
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
// Unpacking into exactly two items (any iterable), with the unpacking errors.
[[noreturn]] void unpack_error(Py_ssize_t got, Py_ssize_t expected);
void unpack2(py::handle item, py::object &a, py::object &b);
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
bool debug_on();
void log_debug(const py::object &text);
void log_info(const py::object &text);
py::str str_of(py::handle o);

using zc::RecursionGuard;  // deep input raises RecursionError

// Installs a C++ callable in a class namespace as a method (binds like a
// Python function) with the given qualified name prefix.
void add_method(py::dict ns, const char *cls, const char *name, py::cpp_function f);

// ---- lazy.cpp: a lazy iterator whose steps run a C++ closure ----
// The closure returns the next item, or a null object to end.
using Step = std::function<py::object()>;
// The factory runs at the first step (so nothing is read before it) and
// returns the step closure.
py::object make_lazy(std::function<Step()> factory);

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
void add_record_methods(py::dict ns, const char *which);  // "ini", "get", "set"
void add_call_methods(py::dict ns);                        // exec_call

}  // namespace dep
