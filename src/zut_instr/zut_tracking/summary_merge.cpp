// Folding statements: merging two expressions of one output at one pc, and
// the default reducer that format_summary folds each key's statements with.
#include "triples.hpp"

namespace ztrack {
namespace {

bool is_const(py::handle x) { return text_with(x, "const:"); }

// Two applications of one function (equal labels) at one pc; the parameters
// are not compared.
bool same_func_apps(py::handle e1, py::handle e2) {
    if (!is_app(e1) || !is_app(e2)) return false;
    if (!eq(getitem(e1, 0), getitem(e2, 0))) return false;
    return eq(pc_of(e1), pc_of(e2));
}

py::object dict_of_pairs(py::handle pairs) {
    py::object d = steal(PyDict_New());
    if (PyDict_MergeFromSeq2(d.ptr(), pairs.ptr(), 1) < 0) throw py::error_already_set();
    return d;
}

struct ExprMerge {
    py::object yield_label;  // "function:" + the yield symbol

    py::object yield_app(py::handle constant, py::handle app) const {
        py::object pc = pc_of(app);
        return app_like(app, yield_label,
                        py::make_tuple(py::make_tuple("left", constant), py::make_tuple("right", app)), pc);
    }

    py::object merge(py::handle e1, py::handle e2) const {
        RecursionGuard guard(" while merging expressions");
        if (same_func_apps(e1, e2)) {
            py::object p1 = getitem(e1, 1), p2 = getitem(e2, 1);
            py::object keys = new_set();
            py::object it = iter_of(plus(p1, p2));
            while (py::object pair = next_of(it)) add_to(keys, getitem(pair, 0));
            py::object d1 = dict_of_pairs(p1), d2 = dict_of_pairs(p2);
            py::dict merged;
            it = iter_of(keys);
            while (py::object k = next_of(it))
                setitem(merged, k, merge(zc::get_or_none(d1, k), zc::get_or_none(d2, k)));
            // Ordered by key alone: the expressions are never compared.
            py::list ordered = steal(PySequence_List(keys.ptr()));
            if (PyList_Sort(ordered.ptr()) < 0) throw py::error_already_set();
            py::list pairs;
            for (auto k : ordered) pairs.append(py::make_tuple(k, getitem(merged, k)));
            py::object f = getitem(e1, 0);
            return app_like(e1, f, steal(PyList_AsTuple(pairs.ptr())), pc_of(e1));
        }
        if (is_const(e1) && is_app(e2)) return yield_app(e1, e2);
        if (is_app(e1) && is_const(e2)) return yield_app(e2, e1);
        if (eq(e1, e2)) return py::reinterpret_borrow<py::object>(e1);
        throw py::value_error("the expressions cannot be merged");
    }
};

// While a caught exception is being handled, it is the one sys.exc_info()
// reports (so a failure inside the handler chains to it); the exception
// handled before is restored afterwards.
struct HandlingScope {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    explicit HandlingScope(py::error_already_set &e) {
        PyErr_GetExcInfo(&type, &value, &tb);
        PyErr_SetExcInfo(py::object(e.type()).release().ptr(), py::object(e.value()).release().ptr(),
                         py::object(e.trace()).release().ptr());
    }
    ~HandlingScope() { PyErr_SetExcInfo(type, value, tb); }
    HandlingScope(const HandlingScope &) = delete;
    HandlingScope &operator=(const HandlingScope &) = delete;
};

}  // namespace

py::object merge_exprs(py::handle expr1, py::handle expr2, py::handle, py::handle yield_symbol, py::handle) {
    py::object symbol = yield_symbol.is_none() ? global_attr("Tracking", "default_yield_symbol")
                                               : py::reinterpret_borrow<py::object>(yield_symbol);
    ExprMerge m{plus(py::str("function:"), text_of(symbol))};
    return m.merge(expr1, expr2);
}

// The accumulator after one more statement: a repeat of the last statement is
// dropped; two statements of one output at one pc are merged when their
// expressions can be; of one expression giving two outputs in a row, the
// output that is no column label is kept; anything else is appended.
py::object reduce_duplicate_stmts(py::handle acc_arg, py::handle stmt) {
    py::object acc = py::reinterpret_borrow<py::object>(acc_arg);
    if (!(length(acc) > 0)) {
        append_to(acc, stmt);
        return acc;
    }
    py::object last = getitem(acc, py::int_(-1));
    py::object last_out = getitem(last, 0), out = getitem(stmt, 0);
    py::object last_expr = getitem(last, 1), expr = getitem(stmt, 1);
    // The function label and parameters of an expression: e[0:2].
    auto head = [](py::handle e) { return getitem(e, steal(PySlice_New(py::int_(0).ptr(), py::int_(2).ptr(), nullptr))); };
    if (eq(last_out, out) && eq(head(last_expr), head(expr))) return acc;
    if (eq(last_out, out) && eq(getitem(last_expr, 2), getitem(expr, 2))) {
        py::object merged;
        try {
            merged = global_attr("Tracking", "merge_exprs")(last_expr, expr);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            HandlingScope handling(e);
            append_to(acc, stmt);
            return acc;
        }
        py::object kept = all_but_last(acc);
        append_to(kept, py::make_tuple(out, merged));
        return kept;
    }
    if (ne(last_out, out) && eq(last_expr, expr)) {
        bool last_is_column = text_with(last_out, "column:");
        bool is_column = text_with(out, "column:");
        // Two column outputs of one expression are both kept: dropping either
        // would lose a result from the report.
        if (last_is_column && !is_column) acc = all_but_last(acc);
        if (is_column && !last_is_column) return acc;
    }
    append_to(acc, stmt);
    return acc;
}

}  // namespace ztrack
