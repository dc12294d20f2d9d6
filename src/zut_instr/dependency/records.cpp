// Get, set and ini records.
#include "dep.hpp"

namespace dep {
namespace {

// Read anew at each use, so an env rebound on the instance between two steps takes effect at the
// next one.
py::object env_of(py::handle self) { return attr_of(self, "env"); }

// Stores the column's expression first, then links the object to the column. The expression is a
// triple of function label, name and value pairs, and pc; for cname "age" the function label is
// "function:[age]".
py::object exec_get(py::object self, py::object cname, py::object obj, py::object tblobj, py::object pc) {
    py::object olabel = objlabel(obj);
    py::object tlabel = objlabel(tblobj);
    py::object clabel = collabel(cname);
    py::object flabel = py::str("function:[") + py::str(text_of(cname)) + py::str("]");
    py::object expr = tup(flabel, tup(tup(py::str("self"), tlabel)), pc);
    env_set(env_of(self), clabel, expr);
    // The label is added to an empty set because building a set from a string would split it into
    // characters.
    py::object just_col = steal(PySet_New(nullptr));
    if (PySet_Add(just_col.ptr(), clabel.ptr()) < 0) throw py::error_already_set();
    env_set(env_of(self), olabel, just_col);
    // This read must follow the store under clabel above, so that the new expression can be found
    // there.
    if (truth(attr_of(self, "transitive"))) env_set(env_of(self), olabel, env_get(env_of(self), clabel));
    return py::none();
}

py::object exec_set(py::object self, py::object cname, py::object obj, py::object tblobj, py::object pc) {
    py::object olabel = objlabel(obj);
    py::object tlabel = objlabel(tblobj);
    py::object clabel = collabel(cname);
    // An object label stands for what it holds; another label also for itself.
    bool resolved = truth(attr_of(self, "resolve_object")) && starts_with(olabel, "object:");
    // The column takes what is held under the object's label. A label such as "const:5" is never
    // resolved, so it is also stored itself below.
    env_set(env_of(self), clabel, env_get(env_of(self), olabel));
    if (!resolved) env_set(env_of(self), clabel, olabel);
    py::object flabel = symbol_label("symbol_set");
    py::object expr = tup(flabel, tup(tup(py::str("column"), clabel)), pc);
    env_set(env_of(self), tlabel, expr);
    py::handle columns = interned(schema::obj::columns);
    // Column info is recorded only when the encoded table carries a columns entry.
    if (contains(tblobj, columns))
        attr_of(env_of(self), "add_table_info")(tlabel, hashable_columns(getitem(tblobj, columns)), pc);
    return py::none();
}

py::object exec_ini(py::object self, py::object cnames, py::object tblobj, py::object pc) {
    py::object tlabel = objlabel(tblobj);
    py::list names;
    for (auto c : cnames) names.append(collabel(c));
    // Sorting makes the numbering independent of the order of cnames: "b", "a" gives (0,
    // "const:column:a"), (1, "const:column:b"). Duplicates stay.
    if (PyList_Sort(names.ptr()) < 0) throw py::error_already_set();
    py::object flabel = prefixed("function:", getitem(tblobj, py::handle(interned(schema::obj::type))));
    py::list pairs;
    py::str cprefix("const:");
    Py_ssize_t i = 0;
    for (auto n : names) pairs.append(tup(py::int_(i++), steal(PyNumber_Add(cprefix.ptr(), n.ptr()))));
    py::object list_expr = tup(py::str("function:<list>"), untrack(steal(PyList_AsTuple(pairs.ptr()))));
    py::object expr = tup(flabel, tup(tup(py::str("columns"), list_expr)), pc);
    env_set(env_of(self), tlabel, expr);
    return py::none();
}

}  // namespace

// Parameter names come from the schema, so the C++ argument order above must agree with it.
void add_record_methods(py::dict ns) {
    native.def(ns, "TraceInterpreter.exec_ini", schema::reader_params({"self"}, schema::Kind::ini), &exec_ini);
    native.def(ns, "TraceInterpreter.exec_get", schema::reader_params({"self"}, schema::Kind::get), &exec_get);
    native.def(ns, "TraceInterpreter.exec_set", schema::reader_params({"self"}, schema::Kind::set), &exec_set);
}

}  // namespace dep
