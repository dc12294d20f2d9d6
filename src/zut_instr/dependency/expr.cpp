// Expression functions: the column-derivation test, the pc reset, and the
// duplicate and recursion filters that an Env applies to a label's set.
#include "dep.hpp"

#include <vector>

namespace dep {
namespace {

// Only the exact text matches, and a label that is not text gives false without raising.
bool is_list_form(py::handle label) {
    if (!PyUnicode_Check(label.ptr())) return false;
    return PyUnicode_CompareWithASCIIString(label.ptr(), "function:<list>") == 0;
}

// Calls between the native functions pass through here, so a function rebound in place of reset_pc
// also handles the nested values.
py::object reset_pc_dispatch(py::handle val, py::handle pc) {
    if (PyObject *f = g_orig.reset_pc.rebound()) return py::reinterpret_borrow<py::object>(f)(val, pc);
    return reset_pc_impl(val, pc);
}

// The new tuple of (key, reset value) pairs of a function form's parameters.
py::object reset_pairs(py::handle pairs, py::handle pc) {
    py::list out;
    py::object it = steal(PyObject_GetIter(pairs.ptr()));
    while (PyObject *raw = PyIter_Next(it.ptr())) {
        py::object item = py::reinterpret_steal<py::object>(raw);
        py::object k, v;
        unpack2(item, k, v);
        out.append(tup(k, reset_pc_dispatch(v, pc)));
    }
    // PyIter_Next returns null both at the end and on an error, so the error state must be checked
    // before the partial list is used.
    if (PyErr_Occurred()) throw py::error_already_set();
    return untrack(steal(PyList_AsTuple(out.ptr())));
}

bool derived_impl(py::handle val);

bool derived_dispatch(py::handle val) {
    if (PyObject *f = g_orig.derived_from_column.rebound()) return truth(py::reinterpret_borrow<py::object>(f)(val));
    return derived_impl(val);
}

// True when a column or constant occurs anywhere in the expression. For ("function:+", (("a",
// "column:x"),), 4) the head passes, the pair's second item is tested, and its "column:" prefix
// settles it. A function form without arguments is not derived.
bool derived_impl(py::handle val) {
    PyObject *v = val.ptr();
    if (PyUnicode_Check(v)) {
        if (starts_with(val, "column:")) return true;
        if (starts_with(val, "const:")) return true;
        return false;  // a text is neither a tuple nor a list
    }
    if (!PyTuple_Check(v) && !PyList_Check(v)) return false;
    if (PySequence_Fast_GET_SIZE(v) == 0) return false;
    py::object head = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(v, 0));
    if (!starts_with(head, "function:")) return false;
    py::object pairs = getitem(val, 1);
    py::object it = steal(PyObject_GetIter(pairs.ptr()));
    // Each nested form adds a C++ stack frame. The guard sits below the leaf tests, so plain texts
    // do not count towards the depth.
    RecursionGuard guard(" in derived_from_column");
    while (PyObject *raw = PyIter_Next(it.ptr())) {
        py::object item = py::reinterpret_steal<py::object>(raw);
        // The first derived argument ends the search, and the remaining pairs are not read.
        if (derived_dispatch(getitem(item, 1))) return true;
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return false;
}

py::object set_of(py::handle iterable) { return steal(PySet_New(iterable.ptr())); }

}  // namespace

bool derived_from_column(py::handle val) { return derived_dispatch(val); }

// Rebuilds the expression with `pc` at every level and leaves the input unchanged. With pc 0,
// ("f", (("a", ("g", (), 7)),), 12) becomes ("f", (("a", ("g", (), 0)),), 0). Values that are not
// tuples come back as they are.
py::object reset_pc_impl(py::handle val, py::handle pc) {
    if (!PyTuple_Check(val.ptr())) return py::reinterpret_borrow<py::object>(val);
    RecursionGuard guard(" in reset_pc");
    Py_ssize_t n = PyTuple_GET_SIZE(val.ptr());
    // An empty tuple has no item 0 to read, so None stands in until the length test rejects it.
    py::object label = py::reinterpret_borrow<py::object>(n > 0 ? PyTuple_GET_ITEM(val.ptr(), 0) : Py_None);
    // The column list inside an ini expression has no pc of its own: its
    // pairs are reset and the form keeps its two elements.
    if (n == 2 && is_list_form(PyTuple_GET_ITEM(val.ptr(), 0)))
        return tup(label, reset_pairs(PyTuple_GET_ITEM(val.ptr(), 1), pc));
    // Apart from the two-element list form above, a tuple must have exactly three elements, which
    // the reads below rely on.
    if (n != 3) zc::unpack_error(n, 3, zc::UnpackText::counted);
    return tup(label, reset_pairs(PyTuple_GET_ITEM(val.ptr(), 1), pc), pc);
}

// Using 0 for every pc makes expressions that differ only in where they were computed compare
// equal, which both filters below depend on.
py::object reset_pc(py::handle val) {
    py::int_ zero(0);
    return reset_pc_dispatch(val, zero);
}

// Tests whether one text is the other with `key` expanded once more. With key "K", "f(K)" and
// "f(f(K))" match: replacing "f(K)" in the longer text gives "f(K)" again. Two equal texts yield
// the key itself, so they match only if they equal the key.
bool is_same_text(const py::object &e1, const py::object &e2, py::handle key) {
    // A replacement can only give back the shorter text when the lengths fit:
    // len(long) + m * (len(key) - len(short)) == len(short) for m occurrences.
    auto check = [&](const py::object &shorter, const py::object &longer) -> int {
        int c = PyUnicode_Contains(longer.ptr(), shorter.ptr());
        if (c < 0) throw py::error_already_set();
        if (!c) return -1;  // not contained
        if (!PyUnicode_Check(key.ptr())) {
            // The interpreter's own TypeError for a non-text replacement.
            attr_of(longer, "replace")(shorter, key);
            return 0;
        }
        Py_ssize_t m = PyUnicode_Count(longer.ptr(), shorter.ptr(), 0, PY_SSIZE_T_MAX);
        if (m < 0) throw py::error_already_set();
        Py_ssize_t ls = PyUnicode_GET_LENGTH(shorter.ptr()), ll = PyUnicode_GET_LENGTH(longer.ptr());
        Py_ssize_t lk = PyUnicode_GET_LENGTH(key.ptr());
        // This length test avoids building most replacements. In the example above, 7 + 1 * (1 -
        // 4) = 4, the shorter length, so the replacement is worth making.
        if (ll + m * (lk - ls) != ls) return 0;
        py::object replaced = steal(PyUnicode_Replace(longer.ptr(), shorter.ptr(), key.ptr(), -1));
        int eq = PyObject_RichCompareBool(replaced.ptr(), shorter.ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        return eq;
    };
    int r = check(e1, e2);
    // The second direction is tried only when `e1` does not occur in `e2`. A containment that
    // fails the replacement test is already a final no.
    if (r >= 0) return r == 1;
    r = check(e2, e1);
    return r == 1;
}

// Values that are not tuples come first, then tuples sorted by item 2, their pc. The filter keeps
// the first of two matching values, so this order lets the earlier expression win over its later
// expansion.
py::list recursion_order(py::handle vals) {
    py::list tuples, order;
    for (auto v : vals) (PyTuple_Check(v.ptr()) ? tuples : order).append(v);
    if (py::len(tuples))
        for (auto v : sorted_by_item(tuples, 2)) order.append(v);
    return order;
}

// Each value is compared with every text kept so far, so the cost grows with the square of the
// set's size. Texts of dropped values are not stored and cannot cause later drops.
py::object remove_recursion_impl(py::handle vals, py::handle k) {
    py::list order = recursion_order(vals);
    py::object res = new_set();
    std::vector<py::object> kept;  // texts of the reset forms of the kept values
    for (auto v : order) {
        py::object text = str_of(reset_pc(v));
        bool same = false;
        for (const auto &t : kept)
            if (is_same_text(text, t, k)) {
                same = true;
                break;
            }
        if (same) continue;
        set_add(res, v);
        kept.push_back(text);
    }
    return res;
}

py::object remove_recursion(py::handle vals, py::handle k) {
    if (PyObject *f = g_orig.remove_recursion.rebound()) return py::reinterpret_borrow<py::object>(f)(vals, k);
    return remove_recursion_impl(vals, k);
}

// `seen` holds reset forms and `res` the original values, so a survivor keeps its own pc. ("f",
// (), 3) and ("f", (), 9) share the form ("f", (), 0), and whichever is met first stays. For a
// set, that depends on its iteration order.
py::object remove_duplicates_impl(py::handle vals) {
    py::object seen = steal(PySet_New(nullptr)), res = steal(PySet_New(nullptr));
    py::object it = steal(PyObject_GetIter(vals.ptr()));
    while (PyObject *raw = PyIter_Next(it.ptr())) {
        py::object v = py::reinterpret_steal<py::object>(raw);
        py::object r = reset_pc(v);
        if (contains(seen, r)) continue;
        set_add(res, v);
        set_add(seen, r);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return res;
}

py::object remove_duplicates(py::handle vals) {
    if (PyObject *f = g_orig.remove_duplicates.rebound()) return py::reinterpret_borrow<py::object>(f)(vals);
    return remove_duplicates_impl(vals);
}

namespace {

// Anything but a set, even a list or a frozenset, counts as a single value and is wrapped before
// the test.
py::object collect_column_exprs(py::object vals) {
    if (!PySet_Check(vals.ptr())) {
        py::object one = new_set();
        set_add(one, vals);
        vals = one;
    }
    py::object res = new_set();
    for (auto v : vals)
        if (derived_dispatch(v)) set_add(res, v);
    return res;
}

// `exprs` is walked twice, so it must be a collection and not a one-shot iterator. Values that are
// not tuples carry no pc and skip the reset; the final set merges equal ones.
py::object shrink_exprs(py::object exprs) {
    py::list keep, tuples;
    for (auto v : exprs)
        if (!PyTuple_Check(v.ptr())) keep.append(v);
    for (auto v : exprs)
        if (PyTuple_Check(v.ptr())) tuples.append(v);
    py::object seen = new_set();
    for (auto v : tuples) {
        py::object r = reset_pc(v);
        if (contains(seen, r)) continue;
        set_add(seen, r);
        keep.append(v);
    }
    return set_of(keep);
}

}  // namespace

void bind_expression_functions(py::module_ &m) {
    // The bound functions call the impl versions, not the dispatching ones. A replacement that
    // calls the original therefore reaches the native code instead of coming back to itself.
    g_orig.derived_from_column.bind(m, "derived_from_column", native("derived_from_column", {"val"}, +[](py::object val) {
        return py::object(py::bool_(derived_impl(val)));
    }));
    native.def(m, "collect_column_exprs", {"vals"}, &collect_column_exprs);
    g_orig.reset_pc.bind(m, "reset_pc", native("reset_pc", {"val", "pc=0"}, +[](py::object val, py::object pc) {
        return reset_pc_impl(val, pc);
    }));
    g_orig.remove_recursion.bind(m, "remove_recursion", native("remove_recursion", {"vals", "k"}, +[](py::object vals, py::object k) {
        return remove_recursion_impl(vals, k);
    }));
    g_orig.remove_duplicates.bind(m, "remove_duplicates", native("remove_duplicates", {"vals"}, +[](py::object vals) {
        return remove_duplicates_impl(vals);
    }));
    native.def(m, "shrink_exprs", {"exprs"}, &shrink_exprs);
}

}  // namespace dep
