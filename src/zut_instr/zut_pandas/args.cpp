// Supported objects, argument dictionaries, list expansion and array
// unwrapping: how the arguments of a pandas call become a record's inputs.
#include "zut_pandas.hpp"

#include "record/encode.hpp"
#include "record/guard.hpp"

namespace zp {

// The attribute is read on each call, so a setting changed while the program runs takes effect at
// the next test of it.
bool setting(const char *name) { return zc::truth(zc::attr_of(global("zut_config"), name)); }

// An instance of a str subclass does not count, so mkargdic_groupby records such a value through
// repr_for_record.
bool is_exact_str(py::handle h) { return PyUnicode_CheckExact(h.ptr()); }

// PyObject_RichCompareBool takes identity as equality: for one and the same object Py_EQ gives
// true and Py_NE false without calling its __eq__, so a NaN object equals itself. A comparison
// that raises, or whose result has no single truth value, such as that of two longer arrays,
// throws.
bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool is_frame(py::handle h) { return py::isinstance(h, global("pd").attr("DataFrame")); }

bool is_frame_or_series(py::handle h) {
    py::object pd = global("pd");
    return py::isinstance(h, pd.attr("Series")) || py::isinstance(h, pd.attr("DataFrame"));
}

// An iterator returns itself from iter(), while a container returns a new iterator each time: a
// generator gives true, [1, 2] gives false. No element is drawn, so the value can still be handed
// on whole.
bool is_one_shot(py::handle v) {
    PyObject *it = PyObject_GetIter(v.ptr());
    if (!it) {
        // A value that cannot be iterated is not one-shot. A Python error left pending here would
        // surface in some later, unrelated call.
        zc::absorb_exception();
        return false;
    }
    bool same = it == v.ptr();
    Py_DECREF(it);
    return same;
}

namespace {

bool equals(py::handle a, const char *text) {
    int r = PyObject_RichCompareBool(a.ptr(), py::str(text).ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

using zc::contains;

// A debug line; its text (which may hold whole frames) is made only when it
// would be emitted.
void debug(const std::string &prefix, py::handle obj) {
    py::object logging = global("logging");
    if (!zc::debug_enabled(logging)) return;
    logging.attr("debug")(py::str(prefix) + py::str(obj));
}

// The (key, value) pairs of a dict or any mapping with items().
py::iterator items_of(py::handle argdic) { return py::iter(argdic.attr("items")()); }

// Gives one entry per element, or a single entry for the whole value. With prefix "objs", [df1,
// df2] becomes {"objs#0": df1, "objs#1": df2}, while [df1, [1]] becomes {"objs": its recorded
// form}, since a nested list is not supported here. An empty list gives an empty dict.
py::dict expand_as_params(py::object v, py::object prefix) {
    std::string key = py::str(prefix);
    try {
        // An iterator is recorded as it is: iterating it here would hand the
        // called function an exhausted one.
        if (is_one_shot(v)) return py::dict(py::arg(key.c_str()) = zc::record::repr_for_record(v));
        // The elements of a mapping are its values (the objects handed on).
        py::object elements = py::isinstance(v, zc::import("collections.abc").attr("Mapping"))
                                  ? v.attr("values")()
                                  : v;
        // Elements are gathered before any key is made, so one unsupported element discards the
        // expansion as a whole and no partial set of numbered entries gets out.
        py::list items;
        for (auto e : elements) {
            if (!is_supported_obj(e, py::none())) return py::dict(py::arg(key.c_str()) = zc::record::repr_for_record(v));
            items.append(e);
        }
        py::dict out;
        for (size_t i = 0; i < items.size(); ++i) out[py::str(key + "#" + std::to_string(i))] = items[i];
        return out;
    } catch (py::error_already_set &e) {
        // A value that cannot be iterated, such as None, arrives here by the TypeError of the loop
        // and is recorded whole under its plain name. Other exceptions go on to the caller.
        if (!e.matches(PyExc_TypeError)) throw;
        py::object exc = e.value();
        debug("exception in expand_as_params: ", exc);
        py::dict out;
        out[py::str(key)] = zc::record::repr_for_record(v);
        return out;
    }
}

// A learner handed to its own fit: an object with a fit method.
bool fits(py::handle obj, py::handle fname) {
    // The name is tested first, so the attribute of an arbitrary object, which may run code of its
    // own, is read only for a call of "fit".
    if (!equals(fname, "fit")) return false;
    try {
        py::getattr(obj, "fit");
        return true;
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        return false;
    }
}

py::object supported_object_predicate(py::handle obj, py::handle fname) { return py::bool_(fits(obj, fname)); }

// The view shares memory with the recording array, so what the called function writes into it
// shows in the caller's array. Other values come back as the same object.
py::object unwrap_value(py::object val) {
    if (!py::isinstance(val, global("zut_numpy").attr("ndarray"))) return val;
    // The view itself must not pass through a recording wrapper of `view`.
    zc::record::NoInstr quiet;
    return val.attr("view")(global("np").attr("ndarray"));
}

py::object is_supported_obj_fn(py::handle o, py::handle fname) { return py::bool_(is_supported_obj(o, fname)); }
py::object make_default_ios_fn(py::handle argdic, py::handle fname) { return make_default_ios(argdic, fname); }
py::object make_default_argdic_fn(py::handle argdic, py::handle ics, py::handle to_expand) {
    return make_default_argdic(argdic, ics, to_expand);
}

// Only the top level is unwrapped: a recording array inside a list or dict argument stays as it
// is.
py::object unwrap_args(py::handle args) {
    py::list out;
    for (auto a : args) out.append(unwrap_value(py::reinterpret_borrow<py::object>(a)));
    return std::move(out);
}

py::object unwrap_kwargs(py::handle kwargs) {
    py::dict out;
    for (auto kv : items_of(kwargs)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        out[pair[0]] = unwrap_value(pair[1]);
    }
    return std::move(out);
}

// Changes the given dict in place and returns it; a missing "by" raises KeyError. "a" stays as the
// column name, while ["a", "b"] or None is replaced by its recorded form.
py::object mkargdic_groupby(py::object argdic) {
    py::object by = argdic["by"];
    if (!is_exact_str(by)) argdic["by"] = zc::record::repr_for_record(by);
    return argdic;
}

}  // namespace

// Both lists are looked up on each call, so an entry added to them later counts at once. The list
// ["a", "b"] is supported for "__getitem__", where it selects columns, but not when fname is None.
bool is_supported_obj(py::handle o, py::handle fname) {
    for (auto t : global("_supported_types"))
        if (py::isinstance(o, t)) return true;
    if (!fname.is_none() && (equals(fname, "__getitem__") || equals(fname, "__setitem__")))
        if (PyTuple_Check(o.ptr()) || PyList_Check(o.ptr()) || PyDict_Check(o.ptr())) return true;
    for (auto f : global("_supported_objects"))
        if (py::bool_(f(o, fname))) return true;
    return false;
}

// Unsupported values are dropped, not converted: {"self": df, "by": ["a"]} gives {"self": df} for
// "groupby", but keeps both for "__getitem__".
py::dict make_default_ios(py::handle argdic, py::handle fname) {
    py::dict out;
    for (auto kv : items_of(argdic)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        if (is_supported_obj(pair[1], fname)) out[pair[0]] = pair[1];
    }
    return out;
}

// With ics ["by"] and to_expand ["objs"], {"by": ["a", "b"], "objs": [df1, df2], "axis": 0}
// becomes "by" in recorded form, "objs#0", "objs#1" and "axis" unchanged. The input mapping is not
// modified.
py::dict make_default_argdic(py::handle argdic, py::handle ics, py::handle to_expand) {
    py::dict out;
    for (auto kv : items_of(argdic)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        py::object k = pair[0], v = pair[1];
        // A string already names its column and falls through to be kept as it is. A name in both
        // ics and to_expand is treated as a column argument unless its value is a string.
        if (!ics.is_none() && contains(ics, k) && !PyUnicode_Check(v.ptr())) {
            // An absent column argument (None) names no column.
            if (v.is_none()) continue;
            out[k] = zc::record::repr_for_record(v);
        } else if (!to_expand.is_none() && contains(to_expand, k) && !is_supported_obj(v, py::none())) {
            debug("argdic2: ", out);
            py::dict params = expand_as_params(v, k);
            debug("params: ", params);
            for (auto p : params) out[p.first] = p.second;
        } else {
            out[k] = v;
        }
    }
    return out;
}

// Builds the two lists that is_supported_obj reads, so it must run before the first such test, and
// after the module globals it uses are set.
void init_supported(py::module_ &m) {
    py::object pd = global("pd");
    py::object core = pd.attr("core");
    py::object types = global("types");
    py::list supported;
    // Objects, not accessors: an accessor keeps only a handle to the object it
    // reads from, and the intermediate objects of these chains are temporaries.
    for (const py::object &t : std::initializer_list<py::object>{
             global("zut_numpy").attr("ndarray"), core.attr("indexes").attr("base").attr("Index"),
             pd.attr("Timestamp"), pd.attr("Series"), pd.attr("DataFrame"),
             core.attr("groupby").attr("generic").attr("DataFrameGroupBy"), core.attr("strings").attr("StringMethods"),
             core.attr("indexes").attr("accessors").attr("DatetimeProperties"),
             core.attr("indexes").attr("accessors").attr("CombinedDatetimelikeProperties"),
             core.attr("arrays").attr("categorical").attr("CategoricalAccessor"),
             core.attr("indexing").attr("_iLocIndexer"), core.attr("indexing").attr("_LocIndexer")})
        supported.append(t);
    // PyType_Type makes classes themselves supported, and bool values pass as instances of int.
    for (PyTypeObject *t : {&PyType_Type, &PyUnicode_Type, &PyLong_Type, &PyFloat_Type})
        supported.append(py::handle(reinterpret_cast<PyObject *>(t)));
    supported.append(global("np").attr("number"));
    // Ranges and slices count as single values, so make_default_argdic does not expand a range
    // into its numbers.
    supported.append(py::handle(reinterpret_cast<PyObject *>(&PyRange_Type)));
    supported.append(py::handle(reinterpret_cast<PyObject *>(&PySlice_Type)));
    // LambdaType and FunctionType are one class in Python, so the list holds it twice, which does
    // not change the outcome of the isinstance tests.
    for (const char *n : {"LambdaType", "FunctionType", "BuiltinFunctionType"}) supported.append(types.attr(n));
    m.attr("_supported_types") = supported;

    py::list objects;
    objects.append(native("<lambda>", {"obj", "fname"}, &supported_object_predicate));
    m.attr("_supported_objects") = objects;
}

void init_args(py::module_ &m) {
    // Leaving out fname passes None, which turns off the item access and "fit" cases.
    native.def(m, "is_supported_obj", {"o", "fname=None"}, &is_supported_obj_fn);
    native.def(m, "make_default_ios", {"argdic", "fname"}, &make_default_ios_fn);
    native.def(m, "expand_as_params", {"v", "prefix"}, &expand_as_params);
    native.def(m, "make_default_argdic", {"argdic", "ics=None", "to_expand=None"}, &make_default_argdic_fn);
    native.def(m, "unwrap_value", {"val"}, &unwrap_value);
    native.def(m, "unwrap_args", {"args"}, &unwrap_args);
    native.def(m, "unwrap_kwargs", {"kwargs"}, &unwrap_kwargs);
    native.def(m, "mkargdic_groupby", {"argdic"}, &mkargdic_groupby);
}

}  // namespace zp
