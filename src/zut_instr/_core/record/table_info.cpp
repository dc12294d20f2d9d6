// Column names, shape and series names read from pandas' storage (see table_info.hpp).
#include "record/table_info.hpp"

#include "wrap/unrecorded.hpp"

namespace zc {
namespace record {

namespace {

// pandas' classes and the attributes they had when pandas was imported, kept
// for the process.
struct PandasGetters {
    PyTypeObject *frame = nullptr, *series = nullptr, *block_manager = nullptr;
    PyTypeObject *range_index = nullptr, *ndarray = nullptr;
    // The length and list methods are captured from Index alone; same() then looks them up on the
    // actual class, so a numeric index class that overrides one is not read here.
    PyTypeObject *plain_indexes[4] = {};  // Index, Int64Index, UInt64Index, Float64Index
    PyObject *frame_columns = nullptr, *frame_shape = nullptr, *series_name = nullptr;
    PyObject *frame_repr = nullptr, *series_repr = nullptr;
    PyObject *index_len = nullptr, *index_to_list = nullptr, *range_len = nullptr, *range_to_list = nullptr;
    // interned names
    PyObject *k_columns, *k_shape, *k_name, *k_repr, *k_len, *k_to_list, *k_mgr, *k_axes, *k_range, *k_data,
        *k_series_name, *k_tolist;
};
// Null until the capture has finished; the public readers test it first and answer "not read"
// while it is null.
PandasGetters *g = nullptr;

// The returned class is a strong reference that the caller owns; a missing module or attribute
// raises instead of giving null.
PyTypeObject *type_at(const char *module, const char *name) {
    py::object cls = attr_of(import(module), name);
    if (!PyType_Check(cls.ptr())) throw py::type_error(std::string(module) + "." + name + " is not a class");
    return reinterpret_cast<PyTypeObject *>(cls.release().ptr());
}

// Looks the name up along the class's bases without binding it, so a property comes back as the
// property object itself. The added reference keeps that object alive after a replacement, so its
// address cannot be reused and pass the identity test in same(). Null when the class has no such
// attribute.
PyObject *own_attr(PyTypeObject *t, const char *name) {
    PyObject *v = _PyType_Lookup(t, interned(name));
    Py_XINCREF(v);
    return v;
}

// The attribute `name` (interned) of `t` is still the one captured.
bool same(PyTypeObject *t, PyObject *name, PyObject *captured) {
    // A getter that was absent at capture never matches, so its reader declines.
    return captured && _PyType_Lookup(t, name) == captured;
}

// An attribute of an object's instance dict (borrowed), or null; `name` is interned.
PyObject *instance_attr(PyObject *obj, PyObject *name) {
    // Goes straight to the instance dict, so no property or __getattr__ runs. Null can also come
    // with an error set, which settle() deals with in the public readers.
    PyObject **dp = _PyObject_GetDictPtr(obj);
    if (!dp || !*dp) return nullptr;
    return PyDict_GetItemWithError(*dp, name);
}

bool is_plain_index_type(PyTypeObject *t) {
    for (PyTypeObject *p : g->plain_indexes)
        if (t == p) return true;
    return false;
}

// The axes list of a frame's block manager (new reference), or null.
PyObject *frame_axes(PyObject *obj) {
    // The exact type is required: a subclass may inherit the captured getter and still keep its
    // data differently.
    if (!g || Py_TYPE(obj) != g->frame) return nullptr;
    PyObject *mgr = instance_attr(obj, g->k_mgr);
    if (!mgr || Py_TYPE(mgr) != g->block_manager) return nullptr;
    PyObject *axes = PyObject_GetAttr(mgr, g->k_axes);
    if (!axes) return nullptr;
    // The callers take item 0 as the column labels and item 1 as the row labels, so any other form
    // is refused before they index into it.
    if (!PyList_CheckExact(axes) || PyList_GET_SIZE(axes) != 2) {
        Py_DECREF(axes);
        return nullptr;
    }
    return axes;
}

// len(index), or -1 when not read here.
Py_ssize_t index_length(PyObject *ix) {
    PyTypeObject *t = Py_TYPE(ix);
    PyObject *storage;
    if (t == g->range_index) {
        if (!same(t, g->k_len, g->range_len)) return -1;
        storage = g->k_range;
    } else if (is_plain_index_type(t)) {
        if (!same(t, g->k_len, g->index_len)) return -1;
        storage = g->k_data;
    } else {
        return -1;
    }
    PyObject *data = instance_attr(ix, storage);
    if (!data) return -1;
    // A range index keeps a range object instead of an array, so the array test applies to the
    // other indexes only.
    if (t != g->range_index && Py_TYPE(data) != g->ndarray) return -1;
    // A failure here also gives -1, with the error left set for settle().
    return PyObject_Size(data);
}

// index.to_list() (new reference), or null when not read here.
PyObject *index_list(PyObject *ix) {
    PyTypeObject *t = Py_TYPE(ix);
    if (t == g->range_index) {
        if (!same(t, g->k_to_list, g->range_to_list)) return nullptr;
        PyObject *r = instance_attr(ix, g->k_range);
        // A stored range(0, 3) becomes [0, 1, 2].
        return r && PyRange_Check(r) ? PySequence_List(r) : nullptr;
    }
    if (!is_plain_index_type(t) || !same(t, g->k_to_list, g->index_to_list)) return nullptr;
    PyObject *data = instance_attr(ix, g->k_data);
    if (!data || Py_TYPE(data) != g->ndarray) return nullptr;
    // The array's own tolist turns numeric elements into plain Python numbers.
    return PyObject_CallMethodNoArgs(data, g->k_tolist);
}

// A result read here, or null without an error: an Exception met on the way
// means "not read here" (the getter decides); anything else propagates.
PyObject *settle(PyObject *res) {
    if (!res && PyErr_Occurred()) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they are passed on,
        // not swallowed.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
    }
    return res;
}

}  // namespace

void capture_pandas_getters() {
    // Later calls change nothing: getters replaced after the first capture are never taken for
    // pandas' own.
    if (g) return;
    auto *p = new PandasGetters();
    p->k_columns = interned("columns");
    p->k_shape = interned("shape");
    p->k_name = interned("name");
    p->k_repr = interned("__repr__");
    p->k_len = interned("__len__");
    p->k_to_list = interned("to_list");
    p->k_mgr = interned("_mgr");
    p->k_axes = interned("axes");
    p->k_range = interned("_range");
    p->k_data = interned("_data");
    p->k_series_name = interned("_name");
    p->k_tolist = interned("tolist");
    p->frame = type_at("pandas.core.frame", "DataFrame");
    p->series = type_at("pandas.core.series", "Series");
    p->block_manager = type_at("pandas.core.internals.managers", "BlockManager");
    p->range_index = type_at("pandas.core.indexes.range", "RangeIndex");
    p->ndarray = type_at("numpy", "ndarray");
    p->plain_indexes[0] = type_at("pandas.core.indexes.base", "Index");
    p->plain_indexes[1] = type_at("pandas.core.indexes.numeric", "Int64Index");
    p->plain_indexes[2] = type_at("pandas.core.indexes.numeric", "UInt64Index");
    p->plain_indexes[3] = type_at("pandas.core.indexes.numeric", "Float64Index");
    p->frame_columns = own_attr(p->frame, "columns");
    p->frame_shape = own_attr(p->frame, "shape");
    p->frame_repr = own_attr(p->frame, "__repr__");
    p->series_name = own_attr(p->series, "name");
    p->series_repr = own_attr(p->series, "__repr__");
    p->index_len = own_attr(p->plain_indexes[0], "__len__");
    p->index_to_list = own_attr(p->plain_indexes[0], "to_list");
    p->range_len = own_attr(p->range_index, "__len__");
    p->range_to_list = own_attr(p->range_index, "to_list");
    // Published last, so a class lookup that throws above leaves g null and nothing is read from a
    // half-filled record.
    g = p;
}

PyObject *frame_columns(PyObject *obj) {
    if (!g || !same(Py_TYPE(obj), g->k_columns, g->frame_columns)) return nullptr;
    PyObject *axes = frame_axes(obj);
    // Settling a null clears an error left by the axes lookup, so the caller can go on to the
    // getter with no exception pending.
    if (!axes) return settle(nullptr);
    PyObject *res = index_list(PyList_GET_ITEM(axes, 0));
    // The labels were borrowed from this list, so it is released only after they have been read.
    Py_DECREF(axes);
    return settle(res);
}

PyObject *frame_shape(PyObject *obj) {
    if (!g || !same(Py_TYPE(obj), g->k_shape, g->frame_shape)) return nullptr;
    PyObject *axes = frame_axes(obj);
    if (!axes) return settle(nullptr);
    Py_ssize_t nrows = index_length(PyList_GET_ITEM(axes, 1));
    // Columns are not measured once the rows have failed, so no further Python call runs with an
    // error pending. For 3 rows and 2 columns, axes holds lengths 2 and 3 in that order, and the
    // result is (3, 2).
    Py_ssize_t ncols = nrows < 0 ? -1 : index_length(PyList_GET_ITEM(axes, 0));
    Py_DECREF(axes);
    if (nrows < 0 || ncols < 0) return settle(nullptr);
    return settle(Py_BuildValue("(nn)", nrows, ncols));
}

PyObject *series_name(PyObject *obj) {
    if (!g || Py_TYPE(obj) != g->series || !same(g->series, g->k_name, g->series_name)) return nullptr;
    PyObject *name = instance_attr(obj, g->k_series_name);
    // The dict only lends the name, so a reference is added for the caller. An unnamed series
    // gives None, which is an answer and not the null of "not read".
    Py_XINCREF(name);
    return settle(name);
}

bool has_pandas_repr(PyObject *obj) {
    if (!g) return false;
    PyTypeObject *t = Py_TYPE(obj);
    // The class is not compared, so a subclass that inherits pandas' __repr__ counts as well.
    PyObject *r = _PyType_Lookup(t, g->k_repr);
    if (PyObject *shown = wrap::unrecorded_target(r)) r = shown;  // pandas' own, run unrecorded
    // The null test matters: a missing __repr__ would otherwise equal a capture that is null too.
    return r && (r == g->frame_repr || r == g->series_repr);
}

}  // namespace record
}  // namespace zc
