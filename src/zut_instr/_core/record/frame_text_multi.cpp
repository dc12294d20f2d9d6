// Multi indexes in the native frame text: reading a MultiIndex (its levels,
// codes and names) and the texts pandas makes of one, as rows (the index
// column of a frame, the labels of a series) and as column headers.
//
// pandas formats each level as the flat index of the labels the displayed
// positions take (so an integer level is padded to its widest displayed
// label), puts the level names first where they show, blanks a label equal to
// the one above it when every level before it is equal too (sparsifying;
// the last level always shows), then glues the levels side by side.  Levels
// of integers and levels of str are covered; a missing label (code -1), or
// levels of another kind, leave the text to repr().
#include "frame_text_impl.hpp"

#include <cstring>

namespace zc {
namespace ft {

namespace {

// pandas' MultiIndex type, once pandas has imported it; null before.
PyObject *multi_index_type() {
    static PyObject *type = nullptr;  // kept for the process
    if (type) return type;
    PyObject *mod = PyDict_GetItemWithError(PyImport_GetModuleDict(), interned("pandas.core.indexes.multi"));
    if (!mod) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return nullptr;
    }
    PyObject *t = PyObject_GetAttr(mod, interned("MultiIndex"));
    if (!t) throw py::error_already_set();
    if (!PyType_Check(t)) {
        Py_DECREF(t);
        unsupported();
    }
    type = t;
    return type;
}

py::object attr(PyObject *obj, const char *name) {
    PyObject *v = PyObject_GetAttr(obj, interned(name));
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

// The items of a list (FrozenList is one) of `n` items, or of any length when n < 0.
std::vector<PyObject *> list_items(PyObject *list, Py_ssize_t n) {
    if (!PyList_Check(list)) unsupported();
    Py_ssize_t size = PyList_GET_SIZE(list);
    if (n >= 0 && size != n) unsupported();
    std::vector<PyObject *> out;
    for (Py_ssize_t i = 0; i < size; ++i) out.push_back(PyList_GET_ITEM(list, i));
    return out;
}

// A level the native form covers: a range, 64-bit integers or objects (whose
// displayed labels go by the rules of an object index).
void check_level(const IndexSrc &lv) {
    if (lv.size == 0 || lv.multi()) unsupported();
    if (lv.range) return;
    const Values &v = lv.values;
    if (!(v.kind == Kind::Int && v.itemsize == 8) && v.kind != Kind::Object) unsupported();
}

// The texts of each level at the positions of `sel`: the flat index of the
// labels those positions take, formatted as Index.format() does.
std::vector<Column> level_texts(const IndexSrc &ix, const Sel &sel, const Options &o) {
    Py_ssize_t n = sel.size();
    std::vector<Column> out;
    for (size_t l = 0; l < ix.levels.size(); ++l) {
        const IndexSrc &lv = ix.levels[l];
        const Values &codes = ix.codes[l];
        std::vector<char> taken(static_cast<size_t>(n) * 8);
        for (Py_ssize_t i = 0; i < n; ++i) {
            long long code = codes.i64(sel.at(i));
            if (code < 0 || code >= lv.size) unsupported();  // a missing label shows as NaN
            if (lv.range) {
                long long v = lv.value(code);
                std::memcpy(&taken[static_cast<size_t>(i) * 8], &v, 8);
            } else {
                std::memcpy(&taken[static_cast<size_t>(i) * 8], lv.values.base + code * lv.values.stride, 8);
            }
        }
        IndexSrc flat;
        flat.size = n;
        flat.values.kind = lv.range ? Kind::Int : lv.values.kind;
        flat.values.itemsize = 8;
        flat.values.base = taken.data();
        flat.values.stride = 8;
        flat.values.size = n;
        flat.values.descr = lv.values.descr;
        out.push_back(format_labels(flat, Sel::all(flat), o));
    }
    return out;
}

// pandas' sparsify_labels over rows of the levels: rows after `start` show
// a blank for every level that equals the row above, up to the first level
// that differs; the last level always shows.
void sparsify(std::vector<Column> &levels, size_t start) {
    if (levels.empty()) return;
    size_t k = levels.size(), rows = levels[0].size();
    std::vector<Column> original = levels;
    for (size_t r = start + 1; r < rows; ++r) {
        for (size_t i = 0; i + 1 < k; ++i) {
            if (original[i][r] != original[i][r - 1]) break;
            levels[i][r].clear();
        }
    }
}

bool sparse(const Options &o) {
    if (o.multi_sparse < 0) unsupported();
    return o.multi_sparse == 1;
}

}  // namespace

bool read_multi_index(PyObject *ix, IndexSrc &s) {
    PyObject *type = multi_index_type();
    if (!type || reinterpret_cast<PyObject *>(Py_TYPE(ix)) != type) return false;
    py::object levels = attr(ix, "_levels"), codes = attr(ix, "_codes"), names = attr(ix, "_names");
    std::vector<PyObject *> lv = list_items(levels.ptr(), -1);
    if (lv.empty()) unsupported();
    std::vector<PyObject *> cv = list_items(codes.ptr(), static_cast<Py_ssize_t>(lv.size()));
    std::vector<PyObject *> nv = list_items(names.ptr(), static_cast<Py_ssize_t>(lv.size()));
    Py_ssize_t size = PyObject_Size(cv[0]);
    if (size < 0) throw py::error_already_set();
    for (size_t l = 0; l < lv.size(); ++l) {
        IndexSrc level = read_index(lv[l]);
        check_level(level);
        Values c = array_values(cv[l], size);
        if (c.kind != Kind::Int) unsupported();
        s.levels.push_back(std::move(level));
        s.codes.push_back(std::move(c));
        s.names.push_back(py::reinterpret_borrow<py::object>(nv[l]));
    }
    s.size = size;
    s.range = false;
    return true;
}

bool has_names(const IndexSrc &ix) {
    if (!ix.multi()) return !ix.name.is_none();
    for (const py::object &name : ix.names)
        if (!name.is_none()) return true;
    return false;
}

Column multi_index_lines(const IndexSrc &ix, const Sel &sel, const Options &o, bool names, Py_ssize_t space,
                         bool fixed) {
    std::vector<Column> levels = level_texts(ix, sel, o);
    if (names)
        for (size_t l = 0; l < levels.size(); ++l)
            levels[l].insert(levels[l].begin(), ix.names[l].is_none() ? Text() : thing_text(ix.names[l].ptr(), true));
    if (sparse(o)) sparsify(levels, names ? 1 : 0);
    if (fixed)
        for (Column &level : levels) fixed_width(level, Just::Left, 0, o.max_colwidth);
    return split_lines(adjoin(space, levels));
}

std::vector<Column> multi_headers(const IndexSrc &ix, const Sel &sel, const Options &o) {
    std::vector<Column> levels = level_texts(ix, sel, o);
    size_t k = levels.size(), m = static_cast<size_t>(sel.size());
    if (sparse(o) && m) sparsify(levels, 0);
    std::vector<Column> heads(m);
    for (size_t i = 0; i < m; ++i)
        for (size_t l = 0; l < k; ++l) heads[i].push_back(levels[l][i]);
    return heads;
}

}  // namespace ft
}  // namespace zc
