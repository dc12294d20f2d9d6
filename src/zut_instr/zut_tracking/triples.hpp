// Private helpers of the triples and summaries files: label tests, Python
// comparisons and container steps that keep the interpreter's own semantics
// and errors.
//
//   triples.cpp        make_triples (the walk into triples and the "def", "use"
//                      and "tbldef" summaries), the reachability graph and walk
//   triples_shared.cpp make_triples' walk that does each piece of work once
//                      (triples_walk.hpp: the state the two walks share)
//   sources.cpp        the leaf test, find_sources and find_subexprs that each
//                      make_triples call makes
//   summary.cpp        merging summaries, pc ranking, object id numbering
//   summary_merge.cpp  merge_exprs and the duplicate-statement reducer
//   report.cpp         format_summary and the printed report print_result
#pragma once

#include "zut_tracking.hpp"

#include <cstring>

namespace ztrack {

using zc::attr_of;
using zc::contains;
using zc::getitem;
using zc::iter_of;
using zc::next_of;
using zc::RecursionGuard;
using zc::setitem;
using zc::steal;
using zc::truth;

// A function application: any tuple or list (subclasses included).
inline bool is_app(py::handle x) { return PyTuple_Check(x.ptr()) || PyList_Check(x.ptr()); }
inline bool is_text(py::handle x) { return PyUnicode_Check(x.ptr()); }

// An application's pc, its element 2.  An application of two elements has
// none (the column list inside an ini expression): None stands for it.
inline py::object pc_of(py::handle app) {
    if (PySequence_Fast_GET_SIZE(app.ptr()) == 2) return py::none();
    return getitem(app, 2);
}
// A new application of `f` and `params` shaped as `like`: (f, params, pc),
// or (f, params) when `like` has no pc.
inline py::object app_like(py::handle like, py::handle f, py::handle params, py::handle pc) {
    if (PySequence_Fast_GET_SIZE(like.ptr()) == 2) return py::make_tuple(f, params);
    return py::make_tuple(f, params, pc);
}

// x.startswith(prefix): an exact str is tested directly, anything else
// through its own method (AttributeError when it has none).
inline bool starts_with(py::handle x, const char *prefix) {
    if (PyUnicode_CheckExact(x.ptr())) {
        Py_ssize_t n = 0;
        const char *s = PyUnicode_AsUTF8AndSize(x.ptr(), &n);
        if (!s) throw py::error_already_set();
        size_t len = std::strlen(prefix);
        return static_cast<size_t>(n) >= len && std::memcmp(s, prefix, len) == 0;
    }
    return truth(attr_of(x, "startswith")(py::str(prefix)));
}
inline bool starts_with(py::handle x, py::handle prefix) {
    if (PyUnicode_CheckExact(x.ptr()) && PyUnicode_Check(prefix.ptr())) {
        Py_ssize_t r = PyUnicode_Tailmatch(x.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    }
    return truth(attr_of(x, "startswith")(prefix));
}
// A text (str or subclass) that begins with `prefix`; anything else is not.
inline bool text_with(py::handle x, const char *prefix) { return is_text(x) && starts_with(x, prefix); }

// a == b and a != b with the interpreter's comparison, `a` the left operand.
inline bool eq(py::handle a, py::handle b) { return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ))); }
inline bool ne(py::handle a, py::handle b) { return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE))); }

// format(x, "").
inline py::object text_of(py::handle x) { return steal(PyObject_Format(x.ptr(), py::str("").ptr())); }
// a + b.
inline py::object plus(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
// a | b.
inline py::object union_of(py::handle a, py::handle b) { return steal(PyNumber_Or(a.ptr(), b.ptr())); }

inline py::object new_set() { return steal(PySet_New(nullptr)); }
// collection.add(item): an exact set directly, anything else through its method.
inline void add_to(py::handle collection, py::handle item) {
    if (Py_TYPE(collection.ptr()) == &PySet_Type) {
        if (PySet_Add(collection.ptr(), item.ptr()) < 0) throw py::error_already_set();
    } else {
        attr_of(collection, "add")(item);
    }
}
// target.setdefault(key, set()).add(item), entering the key before adding.
inline void file_under(py::handle target, py::handle key, py::handle item) {
    if (!contains(target, key)) setitem(target, key, new_set());
    add_to(getitem(target, key), item);
}
inline Py_ssize_t length(py::handle o) {
    Py_ssize_t n = PyObject_Length(o.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}
// list.append(item) through the object's own method.
inline void append_to(py::handle list, py::handle item) { attr_of(list, "append")(item); }
// seq[:-1].
inline py::object all_but_last(py::handle seq) {
    py::object sl = steal(PySlice_New(nullptr, py::int_(-1).ptr(), nullptr));
    return getitem(seq, sl);
}

// A module-level name's attribute, both read at each use.
inline py::object global_attr(const char *name, const char *attr) { return attr_of(global(name), attr); }

// A str made once for the process from a literal (borrowed, never freed), for
// the names and texts that hot loops use.
#define ZT_TEXT(literal) \
    ::ztrack::made_text([] { static PyObject *made = PyUnicode_InternFromString(literal); return made; }())
inline py::handle made_text(PyObject *text) {
    if (!text) throw py::error_already_set();
    return text;
}
// global_attr with names made by ZT_TEXT.
inline py::object global_attr(py::handle name, py::handle attr) {
    // Owned: the holder's own attribute lookup may rebind the name.
    py::object holder = zc::borrow(PyDict_GetItemWithError(g_dict, name.ptr()));
    if (!holder) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        throw py::error_already_set();
    }
    return steal(PyObject_GetAttr(holder.ptr(), attr.ptr()));
}

// The tag of an object or table label that is an exact str ("object" or
// "table", the text before its first ":") as the text "object:" or "table:",
// and the position of that ":"; an empty handle for any other exact str.
// Texts of other types take the interpreter's own operations instead.
inline py::handle id_label_prefix(py::handle text, Py_ssize_t &colon) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    colon = PyUnicode_FindChar(text.ptr(), ':', 0, n, 1);
    if (colon == -2) throw py::error_already_set();
    if (colon == 5 && PyUnicode_Tailmatch(text.ptr(), ZT_TEXT("table:").ptr(), 0, 6, -1) == 1)
        return ZT_TEXT("table:");
    if (colon == 6 && PyUnicode_Tailmatch(text.ptr(), ZT_TEXT("object:").ptr(), 0, 7, -1) == 1)
        return ZT_TEXT("object:");
    return py::handle();
}

// None, the one summary, or the list of summaries, by how many were given.
inline py::object one_or_list(py::list results) {
    if (results.size() == 0) return py::none();
    if (results.size() == 1) return results[0];
    return std::move(results);
}

// The text of a recorded column name, as column labels are made of it: a str
// as it is, an int or a float as str() gives it, anything else formatted with
// an empty format text.
inline py::object name_text(py::handle name) {
    if (PyUnicode_Check(name.ptr())) return py::reinterpret_borrow<py::object>(name);
    if (PyLong_Check(name.ptr()) || PyFloat_Check(name.ptr())) return steal(PyObject_Str(name.ptr()));
    return text_of(name);
}

// find_subexprs, and (is_leaf, find_sources) over the reverse graph `g`, as
// one make_triples call makes them.
py::object make_subexpr_finder();
py::object make_source_finder(py::handle self, py::handle g);

}  // namespace ztrack
