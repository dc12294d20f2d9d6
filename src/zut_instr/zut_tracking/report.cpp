// Rendering summaries: Tracking.format_summary (statement order, folding,
// the renderers of applications, columns and outputs) and the printed report
// of the module function print_result.
#include "triples.hpp"

namespace ztrack {
namespace {

// The renderers and switches of one format_summary call.
struct SummaryFormat {
    py::object skip_dict;
    bool simple = false;
    // Both stay null when simple is true. repr_col() and chosen_func() therefore test simple
    // before calling them, and new code must do the same.
    py::object default_func, default_col;  // misc's full renderers, when not simple
    // Set together with yield_label, and just when the caller gave no reducer. With a caller's
    // reducer it stays false and the label stays null, so repr_func() must test this flag first.
    bool yield_aware = false;              // the default reducer folds into yields
    py::object yield_label;                // "function:" + the yield symbol
    py::object ellipsis, repr_stmt, reducer;
    bool single_line = false;

    py::object repr_col(py::handle col) const {
        if (simple) return global("remove_prefix")(col, py::str("column:"));
        return default_col(col);
    }
    py::object chosen_func(py::handle f, py::handle param, py::handle pc) const {
        if (simple) return global_attr("misc", "default_repr_func_simple")(f, param, pc, skip_dict);
        return default_func(f, param, pc);
    }
    // A yield application renders as its left text, "<-" and its right text.
    py::object repr_func(py::handle f, py::handle param, py::handle pc) const {
        // The parameters have already been rendered by repr_call(), so this joins two finished
        // texts: left "a" and right "b" give "a<-b". A yield application lacking either key falls
        // through to the ordinary renderer.
        if (yield_aware && eq(f, yield_label)) {
            py::str left("left"), right("right");
            if (contains(param, left) && contains(param, right))
                return plus(plus(getitem(param, left), py::str("<-")), getitem(param, right));
        }
        return chosen_func(f, param, pc);
    }

    // Chooses the renderer by the value's kind and calls back into repr_call() for a nested
    // application, so an expression is rendered from the inside out. The ellipsis replaces objects
    // and tables but not constants, files or columns. A label with none of the listed prefixes
    // raises ValueError, which ends the whole format_summary call.
    py::object repr_arg(py::handle v) const {
        if (is_app(v)) return repr_call(v);
        if (starts_with(v, "const:")) return global_attr("misc", "default_repr_const")(v);
        if (starts_with(v, "object:"))
            return ellipsis.is_none() ? global_attr("misc", "default_repr_obj")(v) : ellipsis;
        if (starts_with(v, "table:"))
            return ellipsis.is_none() ? global_attr("misc", "default_repr_table")(v) : ellipsis;
        if (starts_with(v, "file:")) return global_attr("misc", "default_repr_file")(v);
        if (starts_with(v, "column:")) return repr_col(v);
        PyErr_SetObject(PyExc_ValueError, plus(py::str("unexpected value: "), text_of(v)).ptr());
        throw py::error_already_set();
    }
    py::object repr_call(py::handle e) const {
        RecursionGuard guard(" while rendering an expression");
        // Holds rendered arguments by parameter name, in the order of the pairs. If a name occurs
        // twice, the later value replaces the earlier one but keeps its place.
        py::dict params;
        py::object it = iter_of(getitem(e, 1));
        while (py::object pair = next_of(it)) {
            py::object kv[2];
            zc::unpack(pair, kv, 2);
            setitem(params, kv[0], repr_arg(kv[1]));
        }
        py::object f = getitem(e, 0);
        return repr_func(f, params, pc_of(e));
    }
    py::object repr_output(py::handle output) const {
        if (starts_with(output, "column:")) return repr_col(output);
        return py::reinterpret_borrow<py::object>(output);
    }

    // The statements of one key in order of (pc, expression text, output
    // text), a stable sort.
    static py::list in_order(py::handle stmts) {
        // Each entry is (key, index, statement). When two keys are equal the differing indexes
        // settle the comparison, so the statements themselves are never compared and equal ones
        // keep their given order.
        py::list decorated;
        Py_ssize_t i = 0;
        py::object it = iter_of(stmts);
        while (py::object s = next_of(it)) {
            py::object expr = getitem(s, 1);
            py::object key = py::make_tuple(getitem(expr, 2), steal(PyObject_Str(expr.ptr())),
                                             steal(PyObject_Str(getitem(s, 0).ptr())));
            decorated.append(py::make_tuple(key, py::int_(i++), s));
        }
        // The pc comes first in the key, so pcs that cannot be ordered against each other, such as
        // None beside an int, raise TypeError here.
        if (PyList_Sort(decorated.ptr()) < 0) throw py::error_already_set();
        py::list out;
        for (auto d : decorated) out.append(getitem(d, 2));
        return out;
    }

    py::object format_stmts(py::handle stmts) const {
        // The fresh list is the starting value, so an empty statement list folds to an empty list;
        // without it reduce would raise TypeError. A caller's reducer receives this list as its
        // first acc and must return the next acc.
        py::object folded = global_attr("functools", "reduce")(reducer, in_order(stmts), py::list());
        if (single_line) {
            py::list texts;
            // The chain runs from the last statement back to the first: folded calls c1, c2, c3
            // become "c3 <- c2 <- c1". The reducer's result must therefore support reversed().
            // Outputs and repr_stmt play no part in this form.
            py::object it = iter_of(steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyReversed_Type),
                                                              folded.ptr())));
            while (py::object s = next_of(it)) texts.append(repr_call(getitem(s, 1)));
            return py::str(" <- ").attr("join")(texts);
        }
        py::list rendered;
        py::object it = iter_of(folded);
        while (py::object s = next_of(it)) {
            py::object output = repr_output(getitem(s, 0));
            py::object expr = getitem(s, 1);
            py::object call = repr_call(expr);
            rendered.append(py::make_tuple(output, call, getitem(expr, 2)));
        }
        if (repr_stmt.is_none()) return std::move(rendered);
        py::list out;
        for (auto t : rendered) out.append(repr_stmt(getitem(t, 0), getitem(t, 1), getitem(t, 2)));
        return std::move(out);
    }
};

// "n: output = expr", the numbered line of the printed report.
py::object numbered_line(py::handle output, py::handle expr, py::handle n) {
    // format_stmts() passes (output, call, pc), so n is the pc although it is printed first: "x",
    // "f(y)" and 12 give "12: x = f(y)".
    py::object number = text_of(n), out = text_of(output), call = text_of(expr);
    return plus(plus(plus(plus(number, py::str(": ")), out), py::str(" = ")), call);
}

// The default repr_stmt of print_result (borrowed; made once, kept for the process).
PyObject *numbered_formatter() {
    // release() gives up ownership, so no destructor touches the function after the interpreter
    // has shut down.
    static PyObject *f = native("repr_stmt", {"output", "expr", "n"}, &numbered_line).release().ptr();
    return f;
}

}  // namespace

py::object format_summary(py::handle summary, py::handle simple, py::handle single_line, py::handle ellipsis,
                          py::handle repr_stmt, py::handle reducer, py::handle) {
    SummaryFormat fmt;
    fmt.skip_dict = global_attr("misc", "_skip_dict")(py::str("str,dt,cat,astype"));
    fmt.simple = truth(simple);
    if (!fmt.simple) {
        fmt.default_func = global_attr("misc", "default_repr_func");
        fmt.default_col = global_attr("misc", "default_repr_col");
    }
    fmt.ellipsis = py::reinterpret_borrow<py::object>(ellipsis);
    if (fmt.ellipsis.is_none() && fmt.simple && truth(single_line)) fmt.ellipsis = py::str("");
    fmt.repr_stmt = py::reinterpret_borrow<py::object>(repr_stmt);  // None: the (output, call, pc) tuples
    fmt.reducer = py::reinterpret_borrow<py::object>(reducer);
    // Supplying a reducer also switches off the left "<-" right form, since yield_aware is set in
    // this branch alone.
    if (fmt.reducer.is_none()) {
        fmt.reducer = global_attr("Tracking", "reduce_duplicate_stmts");
        fmt.yield_aware = true;
        fmt.yield_label = plus(py::str("function:"), global_attr("dep", "symbol_yield"));
    }
    fmt.single_line = truth(single_line);

    py::dict out;
    // Keys are handled in the order items() gives them, and the result keeps that order.
    py::object it = iter_of(attr_of(summary, "items")());
    while (py::object item = next_of(it)) {
        py::object kv[2];
        zc::unpack(item, kv, 2);
        setitem(out, kv[0], fmt.format_stmts(kv[1]));
    }
    return std::move(out);
}

py::object print_result(py::handle tr, py::handle targets_arg, py::handle raw_targets, py::handle print_arg,
                        py::handle repr_stmt_arg) {
    py::object print = print_arg.is_none() ? attr_of(zc::import("pprint"), "pprint")
                                           : py::reinterpret_borrow<py::object>(print_arg);
    py::object repr_stmt = py::reinterpret_borrow<py::object>(repr_stmt_arg);
    if (repr_stmt.is_none()) repr_stmt = zc::borrow(numbered_formatter());
    py::object targets = py::reinterpret_borrow<py::object>(targets_arg);
    // raw_targets counts only when targets is None, and it holds objects still to be encoded.
    // Given targets are passed on unchanged and must already be labels. With neither, the recorded
    // fit() inputs are used.
    if (targets.is_none())
        targets = raw_targets.is_none() ? attr_of(tr, "get_fit_targets")() : attr_of(tr, "encode_object")(raw_targets);

    // The targets are printed before the triples are made, so they appear even if that step
    // raises.
    print(py::str("-- targets --"));
    print(targets);
    py::object result[2];
    // The result must unpack to exactly two items, the triples and the summaries; the report uses
    // the second.
    zc::unpack(attr_of(tr, "make_triples")(targets, py::arg("ignore_get") = false), result, 2);
    py::object summary = result[1];
    py::object shown[2];
    // Both summaries go through one call, and the results come back in argument order: shown[0] is
    // "def" and shown[1] is "tbldef", matching the headings below.
    zc::unpack(attr_of(tr, "reorder_summary")(getitem(summary, py::str("def")), getitem(summary, py::str("tbldef"))),
               shown, 2);
    const char *headings[2] = {"-- column-centric operations --",
                               "-- row-level operations & operations returning tables) --"};
    for (int i = 0; i < 2; ++i) {
        print(py::str(headings[i]));
        print(attr_of(tr, "format_summary")(shown[i], py::arg("simple") = true, py::arg("repr_stmt") = repr_stmt));
        print(py::str(""));
    }
    return py::none();
}

}  // namespace ztrack
