// Object encoding: the type tables, encobj and enccol (see encode.hpp).
#include "record/encode.hpp"

#include "record/frame_text.hpp"
#include "record/guard.hpp"
#include "record/json.hpp"
#include "record/natives.hpp"
#include "record/quiet_warnings.hpp"
#include "record/rebindable.hpp"
#include "record/schema.hpp"
#include "record/table_info.hpp"
#include "weak_cache.hpp"

#include <sys/stat.h>

#include <optional>
#include <unordered_map>

namespace zc {
namespace record {

namespace {

PyObject *g_lambda_src = nullptr;     // the lambda_src bound at tape's start-up (kept for the process)
WeakCache *g_source_texts = nullptr;  // code -> (qualname, mtime ns, size, text)

[[noreturn]] void rethrow() { throw py::error_already_set(); }
PyObject *check(PyObject *p) {
    if (!p) rethrow();
    return p;
}

// ---- the getters of the type tables
//
// They run for every encoded frame, series and array.  While a table holds
// the package's own getter, pandas objects are read from their storage where
// that gives the same answer (table_info.hpp), and the getter is not called.

py::object get_name(py::handle obj) {
    static PyObject *k = interned("name");
    return attr_of(obj, k);
}
py::object get_columns(py::handle obj) {
    static PyObject *k_columns = interned("columns"), *k_to_list = interned("to_list");
    return steal(PyObject_CallMethodNoArgs(attr_of(obj, k_columns).ptr(), k_to_list));
}
py::object get_shape(py::handle obj) {
    static PyObject *k = interned("shape");
    return attr_of(obj, k);
}

struct OwnGetters {
    PyObject *name = nullptr, *columns = nullptr, *shape = nullptr;  // kept for the process
};
OwnGetters g_getters;

// getter(obj) (new reference), or null with the error set.
PyObject *call_getter(PyObject *getter, PyObject *obj) {
    PyObject *v = nullptr;
    if (getter == g_getters.columns)
        v = frame_columns(obj);
    else if (getter == g_getters.shape)
        v = frame_shape(obj);
    else if (getter == g_getters.name)
        v = series_name(obj);
    if (v) return v;
    return PyObject_CallOneArg(getter, obj);
}

// table[key] when key is in the table, else null (new reference).
PyObject *lookup(PyObject *table, PyObject *key) {
    if (PyDict_CheckExact(table)) {
        PyObject *v = PyDict_GetItemWithError(table, key);
        if (!v && PyErr_Occurred()) rethrow();
        Py_XINCREF(v);
        return v;
    }
    int has = PySequence_Contains(table, key);
    if (has < 0) rethrow();
    return has ? check(PyObject_GetItem(table, key)) : nullptr;
}

// An attribute, or null when the lookup fails with any Exception.
py::object attr_or_absent(PyObject *obj, const char *name) {
    PyObject *v = PyObject_GetAttrString(obj, name);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) rethrow();
        PyErr_Clear();
    }
    return py::reinterpret_steal<py::object>(v);
}

// str(type(obj)).  For a class whose metaclass is `type` the text depends
// only on its __module__, __qualname__ and name, so it is kept per class and
// made again when one of them is no longer the object it was made from (the
// entry holds them, so a new class at the same address cannot match).
struct TypeText {
    PyObject *module;    // strong; null when there was none
    PyObject *qualname;  // strong; null for a static type
    PyObject *name;      // strong; null for a static type
    const char *tp_name;
    PyObject *text;  // strong
};

py::object type_text(PyTypeObject *t) {
    if (Py_TYPE(t) != &PyType_Type) return steal(PyObject_Str(reinterpret_cast<PyObject *>(t)));
    static auto *cache = new std::unordered_map<PyTypeObject *, TypeText>();  // kept for the process
    PyObject *module = nullptr, *qualname = nullptr, *name = nullptr;
    if (t->tp_flags & Py_TPFLAGS_HEAPTYPE) {
        static PyObject *k_module = interned("__module__");
        module = PyDict_GetItemWithError(t->tp_dict, k_module);
        if (!module && PyErr_Occurred()) rethrow();
        qualname = reinterpret_cast<PyHeapTypeObject *>(t)->ht_qualname;
        name = reinterpret_cast<PyHeapTypeObject *>(t)->ht_name;
    }
    auto found = cache->find(t);
    if (found != cache->end()) {
        const TypeText &e = found->second;
        if (e.module == module && e.qualname == qualname && e.name == name && e.tp_name == t->tp_name)
            return borrow(e.text);
    }
    py::object text = steal(PyObject_Str(reinterpret_cast<PyObject *>(t)));
    if (found != cache->end()) {
        Py_XDECREF(found->second.module);
        Py_XDECREF(found->second.qualname);
        Py_XDECREF(found->second.name);
        Py_DECREF(found->second.text);
    }
    Py_XINCREF(module);
    Py_XINCREF(qualname);
    Py_XINCREF(name);
    (*cache)[t] = TypeText{module, qualname, name, t->tp_name, text.inc_ref().ptr()};
    return text;
}

// The (mtime in ns, size) of a source file, or null when it cannot be read.
py::object file_stamp(PyObject *filename) {
    PyObject *path = PyUnicode_EncodeFSDefault(filename);
    if (!path) {
        PyErr_Clear();
        return py::object();
    }
    py::object p = steal(path);
    struct stat st;
    if (stat(PyBytes_AS_STRING(path), &st) != 0 || !S_ISREG(st.st_mode)) return py::object();
    long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return py::make_tuple(py::int_(ns), py::int_(static_cast<long long>(st.st_size)));
}

// lambda_src(func, qualname).  Reading and parsing the source costs far more
// than a record, and functions are passed again and again (apply in a loop),
// so the text is kept per code object while its source file is unchanged
// (its modification time and size, as the line cache checks them).
py::object function_text(PyObject *func, PyObject *qualname) {
    static PyObject *k_lambda_src = interned("lambda_src");
    py::object render = global_object(k_lambda_src);  // held: comparing the names below may run code
    PyFunctionObject *fo = reinterpret_cast<PyFunctionObject *>(func);
    static PyObject *k_wrapped = interned("__wrapped__");
    bool wrapped = fo->func_dict && PyDict_GetItemWithError(fo->func_dict, k_wrapped);
    if (PyErr_Occurred()) rethrow();
    py::object stamp;
    if (render.ptr() == g_lambda_src && !wrapped)  // the source of a wrapped function is its wrapped one's
        stamp = file_stamp(reinterpret_cast<PyCodeObject *>(fo->func_code)->co_filename);
    if (stamp) {
        if (PyObject *found = g_source_texts->get(fo->func_code)) {
            // Held: comparing the names may run code (a str subclass's __eq__)
            // that replaces the function's code, and so drops this entry.
            py::object entry = borrow(found);
            int same_name = PyObject_RichCompareBool(PyTuple_GET_ITEM(entry.ptr(), 0), qualname, Py_EQ);
            if (same_name < 0) rethrow();
            int same_file = PyObject_RichCompareBool(PyTuple_GET_ITEM(entry.ptr(), 1), stamp.ptr(), Py_EQ);
            if (same_file < 0) rethrow();
            if (same_name && same_file) return borrow(PyTuple_GET_ITEM(entry.ptr(), 2));
        }
    }
    py::object text = steal(PyObject_CallFunctionObjArgs(render.ptr(), func, qualname, nullptr));
    if (stamp) g_source_texts->set(fo->func_code, py::make_tuple(py::handle(qualname), stamp, text).ptr());
    return text;
}

// The text form of an object whose caller gave none.
py::object derive_repr(PyObject *obj) {
    // Only functions, classes and built-in functions get a name-based text;
    // anything else is its repr(), so only those three are probed.
    if (PyFunction_Check(obj)) {
        py::object qualname = attr_or_absent(obj, "__qualname__");
        if (qualname) return function_text(obj, qualname.ptr());
    } else if (PyType_Check(obj) || PyCFunction_Check(obj)) {
        py::object qualname = attr_or_absent(obj, "__qualname__");
        if (qualname) {
            py::object module = attr_or_absent(obj, "__module__");
            if (!module) return qualname;
            py::object empty = py::str("");
            py::object m = steal(PyObject_Format(module.ptr(), empty.ptr()));
            py::object q = steal(PyObject_Format(qualname.ptr(), empty.ptr()));
            return steal(PyUnicode_FromFormat("%U.%U", m.ptr(), q.ptr()));
        }
    }
    return text_form(obj);
}

// The package's own getters only read attributes of the exact pandas and numpy
// types the tables list, which nothing records.
bool own_getter(PyObject *get) {
    return get == g_getters.name || get == g_getters.columns || get == g_getters.shape;
}

// What runs the encoded object's own code (repr(), a getter) runs with its
// warnings silenced and, for callers that have not raised it, the guard
// raised; both are set up on first need.
class QuietOnNeed {
  public:
    explicit QuietOnNeed(bool needed) : needed_(needed) {}
    void raise() {
        if (needed_ && !quiet_) quiet_.emplace();
        if (!warnings_) warnings_.emplace();
    }

  private:
    bool needed_;
    std::optional<NoInstr> quiet_;
    std::optional<QuietWarnings> warnings_;
};

// `listed`: the value is a list of labels, each checked on its own.
void add_from_table(PyObject *s, PyObject *table_name, PyObject *ty, PyObject *obj, PyObject *key, bool listed,
                    QuietOnNeed &quiet) {
    py::object table = borrow(global(table_name));
    py::object get = py::reinterpret_steal<py::object>(lookup(table.ptr(), ty));
    if (!get) return;
    if (!own_getter(get.ptr())) quiet.raise();
    PyObject *v = call_getter(get.ptr(), obj);
    if (!v) {
        // A getter that fails leaves its entry out (see encobj_own).
        if (!PyErr_ExceptionMatches(PyExc_Exception)) rethrow();
        PyErr_Clear();
        return;
    }
    py::object value = steal(v);
    // A label that cannot be tested, or whose text cannot be written (pd.NA,
    // a str() that raises, a tuple nested too deep), is recorded as
    // unrepresentable; the getters' usual answers (texts, numbers, lists and
    // tuples of them) are taken as they are.
    if (!PyUnicode_CheckExact(value.ptr()) && !PyLong_CheckExact(value.ptr())) quiet.raise();
    int present = PyObject_IsTrue(value.ptr());
    if (present < 0) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) rethrow();
        py::error_already_set e;
        value = unrepresentable(e);
        present = 1;
    } else if (present) {
        value = listed ? recordable_items(value) : recordable(value);
    }
    if (present && PyDict_SetItem(s, key, value.ptr()) < 0) rethrow();
}

}  // namespace

py::object enccol_own(py::handle col) {
    if (PyUnicode_Check(col.ptr())) return borrow(col.ptr());
    QuietWarnings quiet;
    PyObject *text = PyObject_Str(col.ptr());
    if (text) return steal(text);
    // A label without a text (its str() raises, a tuple nested too deep).
    if (!PyErr_ExceptionMatches(PyExc_Exception)) rethrow();
    py::error_already_set e;
    return unrepresentable(e);
}

// The guard is raised here when `raise_guard`, else by the record writer,
// once per record, whatever the depth of the wrapper that writes the record.
py::object encobj_own(py::handle obj, py::handle obj_repr, bool use_name, bool raise_guard) {
    QuietOnNeed quiet(raise_guard);
    static PyObject *k_type = interned(obj::type), *k_repr = interned(obj::repr), *k_id = interned(obj::id),
                    *k_column_name = interned(obj::column_name), *k_columns = interned(obj::columns),
                    *k_shape = interned(obj::shape);
    static PyObject *k_column_types = interned("COLUMN_TYPES"), *k_table_types = interned("TABLE_TYPES"),
                    *k_array_types = interned("ARRAY_TYPES");
    py::object ty = type_text(Py_TYPE(obj.ptr()));
    py::object text;
    if (!obj_repr || obj_repr.is_none()) {
        quiet.raise();
        try {
            text = derive_repr(obj.ptr());
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            text = unrepresentable(e);
        }
    } else {
        text = borrow(obj_repr.ptr());
    }
    py::object id = steal(PyLong_FromVoidPtr(obj.ptr()));
    py::object s = steal(PyDict_New());
    if (PyDict_SetItem(s.ptr(), k_type, ty.ptr()) < 0 || PyDict_SetItem(s.ptr(), k_repr, text.ptr()) < 0 ||
        PyDict_SetItem(s.ptr(), k_id, id.ptr()) < 0)
        rethrow();
    if (use_name) add_from_table(s.ptr(), k_column_types, ty.ptr(), obj.ptr(), k_column_name, false, quiet);
    add_from_table(s.ptr(), k_table_types, ty.ptr(), obj.ptr(), k_columns, true, quiet);
    add_from_table(s.ptr(), k_array_types, ty.ptr(), obj.ptr(), k_shape, false, quiet);
    return s;
}

py::object unrepresentable(const py::error_already_set &e) {
    return steal(PyUnicode_FromFormat("<unrepresentable: %s>", _PyType_Name(reinterpret_cast<PyTypeObject *>(e.type().ptr()))));
}

py::object text_form(py::handle obj) {
    if (has_pandas_repr(obj.ptr())) {
        if (PyObject *text = frame_text(obj.ptr())) return steal(text);
        if (PyErr_Occurred()) rethrow();
    }
    // The texts of the interpreter's own scalars run no code that warns.
    PyTypeObject *t = Py_TYPE(obj.ptr());
    if (t == &PyLong_Type || t == &PyFloat_Type || t == &PyUnicode_Type || t == &PyBool_Type || obj.is_none())
        return steal(PyObject_Repr(obj.ptr()));
    QuietWarnings quiet;
    return steal(PyObject_Repr(obj.ptr()));
}

PyObject *native_format(PyObject *obj) {
    PyTypeObject *t = Py_TYPE(obj);
    if (t->tp_str != PyBaseObject_Type.tp_str) return nullptr;
    static PyObject *k_format = interned("__format__");
    static PyObject *object_format = _PyType_Lookup(&PyBaseObject_Type, k_format);  // lives with `object`
    if (_PyType_Lookup(t, k_format) != object_format || !has_pandas_repr(obj)) return nullptr;
    return frame_text(obj);
}

py::object repr_for_record(py::handle obj) {
    NoInstr quiet;
    try {
        return text_form(obj);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return unrepresentable(e);
    }
}

py::object encobj(py::handle obj, py::handle obj_repr, bool use_name) {
    state();
    if (PyObject *f = rebindable::encobj.rebound())
        return borrow(f)(obj, obj_repr ? obj_repr : py::none(), py::bool_(use_name));
    return encobj_own(obj, obj_repr, use_name, false);
}

py::object enccol(py::handle col) {
    if (py::object res = rebindable::call_if_rebound(rebindable::enccol, col)) return res;
    return enccol_own(col);
}

void make_type_tables(py::handle module) {
    capture_pandas_getters();
    py::object name = tape_native("<lambda>", {"obj", "/"}, &get_name, "obj.name");
    py::object columns = tape_native("<lambda>", {"obj", "/"}, &get_columns, "obj.columns.to_list()");
    py::object shape = tape_native("<lambda>", {"obj", "/"}, &get_shape, "obj.shape");
    g_getters = OwnGetters{name.inc_ref().ptr(), columns.inc_ref().ptr(), shape.inc_ref().ptr()};
    py::dict column_types, table_types, array_types;
    column_types["<class 'pandas.core.series.Series'>"] = name;
    table_types["<class 'pandas.core.frame.DataFrame'>"] = columns;
    for (const char *t : {"<class 'pandas.core.frame.DataFrame'>", "<class 'numpy.ndarray'>",
                          "<class 'zut_numpy.zut_ndarray'>"})
        array_types[t] = shape;
    module.attr("COLUMN_TYPES") = column_types;
    module.attr("TABLE_TYPES") = table_types;
    module.attr("ARRAY_TYPES") = array_types;
}

void remember_lambda_src() {
    static PyObject *k_lambda_src = interned("lambda_src");
    g_lambda_src = borrow(global(k_lambda_src)).release().ptr();
    if (!g_source_texts) g_source_texts = new WeakCache();
}

}  // namespace record
}  // namespace zc
