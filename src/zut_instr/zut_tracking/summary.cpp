// Summaries across calls: merging them, renumbering their pcs densely and
// their object and table ids by small ordinals.
#include "triples.hpp"

namespace ztrack {
namespace {

// {value: position} over the distinct values, sorted ascending.
py::dict rank_map(py::handle distinct) {
    py::list ordered = steal(PySequence_List(distinct.ptr()));
    if (PyList_Sort(ordered.ptr()) < 0) throw py::error_already_set();
    py::dict out;
    Py_ssize_t n = 0;
    for (auto v : ordered) setitem(out, v, py::int_(n++));
    return out;
}

// stmts | v, where `stmts` is a set of the caller's own: a set or frozenset
// is added into it in place (one new set per union would copy the whole
// union for each value); any other value takes the set operator, with its
// errors.
py::object join_statements(py::object stmts, py::handle v) {
    if (PyAnySet_CheckExact(v.ptr()) && Py_TYPE(stmts.ptr()) == &PySet_Type)
        return steal(PyNumber_InPlaceOr(stmts.ptr(), v.ptr()));
    return union_of(stmts, v);
}

// The union of every statement set of the given summaries (values() of each,
// joined with the set operator, so a value must be a set or frozenset).
py::object all_statements(py::tuple summaries) {
    py::object stmts = new_set();
    for (auto s : summaries) {
        py::object it = iter_of(attr_of(s, "values")());
        while (py::object v = next_of(it)) stmts = join_statements(std::move(stmts), v);
    }
    return stmts;
}

// The pc of a statement: stmt[1][2].
py::object statement_pc(py::handle stmt) { return getitem(getitem(stmt, 1), 2); }

// statement_pc as the function reorder_summary hands to make_pc_map
// (borrowed; made once, kept for the process).
PyObject *statement_pc_getter() {
    static PyObject *f = native("<lambda>", {"stmt"}, &statement_pc).release().ptr();
    return f;
}

// Object and table labels with their id text replaced by its number in `m`,
// at any depth of an expression; anything else as it is.  `done` keeps the
// new form of each label that is an exact str, for its next occurrences.
py::object renumber(py::handle expr, py::handle m, py::dict &done) {
    RecursionGuard guard(" while renumbering object ids");
    if (is_app(expr)) {
        py::list pairs;
        py::object it = iter_of(getitem(expr, 1));
        while (py::object pair = next_of(it)) {
            py::object kv[2];
            zc::unpack(pair, kv, 2);
            pairs.append(py::make_tuple(kv[0], renumber(kv[1], m, done)));
        }
        py::object params = steal(PyList_AsTuple(pairs.ptr()));
        py::object f = getitem(expr, 0);
        return app_like(expr, f, params, pc_of(expr));
    }
    if (PyUnicode_CheckExact(expr.ptr())) {
        if (PyObject *known = PyDict_GetItemWithError(done.ptr(), expr.ptr())) return zc::borrow(known);
        if (PyErr_Occurred()) throw py::error_already_set();
        Py_ssize_t colon = 0;
        py::handle prefix = id_label_prefix(expr, colon);
        py::object out = py::reinterpret_borrow<py::object>(expr);
        if (prefix) {
            py::object idstr = steal(PyUnicode_Substring(expr.ptr(), colon + 1, PyUnicode_GET_LENGTH(expr.ptr())));
            out = plus(prefix, text_of(getitem(m, idstr)));
        }
        setitem(done, expr, out);
        return out;
    }
    if (is_text(expr) && contains(expr, py::str(":"))) {
        py::object colon = attr_of(expr, "index")(py::str(":"));
        Py_ssize_t at = colon.cast<Py_ssize_t>();
        py::object tag = steal(PySequence_GetSlice(expr.ptr(), 0, at));
        if (eq(tag, py::str("object")) || eq(tag, py::str("table"))) {
            py::object idstr = steal(PySequence_GetSlice(expr.ptr(), at + 1, PY_SSIZE_T_MAX));
            return plus(plus(tag, py::str(":")), text_of(getitem(m, idstr)));
        }
    }
    return py::reinterpret_borrow<py::object>(expr);
}

// For each summary, a new dict of new sets: every statement passed through
// `stmt_of`, then its key through `key_of`, in the summary's own order.
// None, the one new summary, or the list of them.
template <class KeyFn, class StmtFn>
py::object rebuild(py::tuple summaries, KeyFn key_of, StmtFn stmt_of) {
    py::list results;
    for (auto s : summaries) {
        py::dict r;
        py::object it = iter_of(attr_of(s, "items")());
        while (py::object item = next_of(it)) {
            py::object kv[2];
            zc::unpack(item, kv, 2);
            py::object renewed = new_set();
            py::object sit = iter_of(kv[1]);
            while (py::object stmt = next_of(sit)) add_to(renewed, stmt_of(stmt));
            setitem(r, key_of(kv[0]), renewed);
        }
        results.append(r);
    }
    return one_or_list(results);
}

}  // namespace

py::object merge_summaries(py::tuple summaries) {
    py::dict out;
    for (auto s : summaries) {
        py::object it = iter_of(attr_of(s, "items")());
        while (py::object item = next_of(it)) {
            py::object kv[2];
            zc::unpack(item, kv, 2);
            py::object held = contains(out, kv[0]) ? getitem(out, kv[0]) : new_set();
            setitem(out, kv[0], union_of(held, steal(PySet_New(kv[1].ptr()))));
        }
    }
    return std::move(out);
}

py::object make_pc_map(py::handle stmts, py::handle get_pc) {
    py::object pcs = new_set();
    py::object it = iter_of(stmts);
    while (py::object s = next_of(it)) add_to(pcs, get_pc(s));
    return rank_map(pcs);
}

py::object reorder_summary(py::tuple summaries) {
    py::object stmts = all_statements(summaries);
    py::object mapping = global_attr("Tracking", "make_pc_map")(stmts, py::handle(statement_pc_getter()));
    return rebuild(summaries, [](py::handle key) { return py::reinterpret_borrow<py::object>(key); },
                   [&mapping](py::handle stmt) {
                       py::object expr = getitem(stmt, 1);
                       py::object f = getitem(expr, 0), params = getitem(expr, 1), pc = getitem(expr, 2);
                       py::object n = getitem(mapping, pc);
                       return py::make_tuple(getitem(stmt, 0), py::make_tuple(f, params, n));
                   });
}

py::object collect_ids_from_expr(py::handle expr, py::handle ids_arg) {
    RecursionGuard guard(" while collecting object ids");
    py::object ids = ids_arg.is_none() ? new_set() : py::reinterpret_borrow<py::object>(ids_arg);
    if (is_app(expr)) {
        py::object it = iter_of(getitem(expr, 1));
        while (py::object pair = next_of(it)) {
            py::object kv[2];
            zc::unpack(pair, kv, 2);
            global_attr(ZT_TEXT("Tracking"), ZT_TEXT("collect_ids_from_expr"))(kv[1], ids);
        }
        return ids;
    }
    if (PyUnicode_CheckExact(expr.ptr())) {
        Py_ssize_t colon = 0;
        if (id_label_prefix(expr, colon))
            add_to(ids, steal(PyUnicode_Substring(expr.ptr(), colon + 1, PyUnicode_GET_LENGTH(expr.ptr()))));
        return ids;
    }
    if (is_text(expr) && contains(expr, py::str(":"))) {
        Py_ssize_t at = attr_of(expr, "index")(py::str(":")).cast<Py_ssize_t>();
        py::object tag = steal(PySequence_GetSlice(expr.ptr(), 0, at));
        if (eq(tag, py::str("table")) || eq(tag, py::str("object")))
            add_to(ids, steal(PySequence_GetSlice(expr.ptr(), at + 1, PY_SSIZE_T_MAX)));
    }
    return ids;
}

py::object collect_ids_from_stmt(py::handle stmt, py::handle ids_arg) {
    py::object ids = ids_arg.is_none() ? new_set() : py::reinterpret_borrow<py::object>(ids_arg);
    py::object parts[2];
    zc::unpack(stmt, parts, 2);
    global_attr(ZT_TEXT("Tracking"), ZT_TEXT("collect_ids_from_expr"))(parts[0], ids);
    global_attr(ZT_TEXT("Tracking"), ZT_TEXT("collect_ids_from_expr"))(parts[1], ids);
    return ids;
}

py::object make_object_map(py::tuple ids_list) {
    py::list all;
    for (auto ids : ids_list) {
        py::object it = iter_of(ids);
        while (py::object id = next_of(it)) all.append(id);
    }
    return rank_map(steal(PySet_New(all.ptr())));
}

py::object reassign_object_ids(py::tuple summaries) {
    py::object keys = new_set(), stmts = new_set();
    for (auto s : summaries) {
        py::object kit = iter_of(attr_of(s, "keys")());
        while (py::object k = next_of(kit)) add_to(keys, k);
        py::object vit = iter_of(attr_of(s, "values")());
        while (py::object v = next_of(vit)) stmts = join_statements(std::move(stmts), v);
    }
    py::list id_sets;
    py::object it = iter_of(stmts);
    while (py::object stmt = next_of(it))
        id_sets.append(global_attr(ZT_TEXT("Tracking"), ZT_TEXT("collect_ids_from_stmt"))(stmt));
    it = iter_of(keys);
    while (py::object key = next_of(it))
        id_sets.append(global_attr(ZT_TEXT("Tracking"), ZT_TEXT("collect_ids_from_expr"))(key));
    py::object m = steal(PyObject_CallObject(global_attr("Tracking", "make_object_map").ptr(),
                                             steal(PyList_AsTuple(id_sets.ptr())).ptr()));
    py::dict done;
    return rebuild(summaries, [&](py::handle key) { return renumber(key, m, done); },
                   [&](py::handle stmt) {
                       py::object parts[2];
                       zc::unpack(stmt, parts, 2);
                       py::object output = renumber(parts[0], m, done);
                       return py::make_tuple(output, renumber(parts[1], m, done));
                   });
}

}  // namespace ztrack
