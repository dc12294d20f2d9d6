// Node labels: the type tables that classify an encoded object, and the
// functions that make "const:", "table:", "file:", "object:", "column:" and
// "function:" labels.
#include "dep.hpp"

namespace dep {
namespace {

// An array is a table when its encoded "shape" has exactly two elements.
bool array_is_table(py::handle x) {
    py::handle shape = interned(schema::obj::shape);
    if (!contains(x, shape)) return false;
    Py_ssize_t n = PyObject_Length(getitem(x, shape).ptr());
    if (n < 0) throw py::error_already_set();
    return n == 2;
}

py::object objlabel_impl(py::handle obj) {
    py::handle k_type = interned(schema::obj::type), k_repr = interned(schema::obj::repr),
               k_id = interned(schema::obj::id);
    py::object type = getitem(obj, k_type);
    if (contains(global("CONST_TYPES"), type)) return prefixed("const:", getitem(obj, k_repr));
    py::object tables = global("TABLE_TYPES");
    if (contains(tables, type)) {
        py::object test = getitem(tables, type);
        if (truth(test(obj))) return prefixed("table:", getitem(obj, k_id));
    }
    if (contains(global("FILE_TYPES"), type)) return prefixed("file:", getitem(obj, k_repr));
    return prefixed("object:", getitem(obj, k_id));
}

py::object oplabel_impl(py::handle func) {
    py::object f = py::reinterpret_borrow<py::object>(func);
    if (PyDict_Check(f.ptr())) f = getitem(f, py::handle(interned(schema::obj::repr)));
    py::str prefix("function:");
    return steal(PyNumber_Add(prefix.ptr(), f.ptr()));
}

py::object collabel_impl(py::handle col) { return prefixed("column:", col); }

// Calls the module-level name unless it still holds the module's own function.
py::object dispatch1(const zc::Overridable &own, py::object (*impl)(py::handle), py::handle arg) {
    if (PyObject *f = own.rebound()) {
        py::object fn = zc::borrow(f);  // held for the call: the callee may rebind the name
        return steal(PyObject_CallOneArg(fn.ptr(), arg.ptr()));
    }
    return impl(arg);
}

py::object table_always(py::object) { return py::bool_(true); }
py::object table_if_two_dims(py::object x) { return py::bool_(array_is_table(x)); }

}  // namespace

py::object objlabel(py::handle obj) { return dispatch1(g_orig.objlabel, objlabel_impl, obj); }
py::object collabel(py::handle col) { return dispatch1(g_orig.collabel, collabel_impl, col); }
py::object oplabel(py::handle func) { return dispatch1(g_orig.oplabel, oplabel_impl, func); }

void bind_type_tables(py::module_ &m) {
    py::list consts;
    for (const char *t : {"<class 'object'>", "<class 'slice'>", "<class 'range'>", "<class 'tuple'>",
                          "<class 'str'>", "<class 'int'>", "<class 'float'>", "<class 'bool'>",
                          "<class 'function'>", "<class 'method'>", "<class 'type'>", "<class 'numpy.int32'>",
                          "<class 'numpy.float32'>", "<class 'numpy.int64'>", "<class 'numpy.float64'>"})
        consts.append(py::str(t));
    m.attr("CONST_TYPES") = consts;

    py::dict tables;
    tables["<class 'pandas.core.frame.DataFrame'>"] = native("<lambda>", {"x"}, &table_always);
    // Each array type has a test of its own (same rule).
    for (const char *t : {"<class 'numpy.ndarray'>", "<class 'zut_numpy.zut_ndarray'>"})
        tables[t] = native("<lambda>", {"x"}, &table_if_two_dims);
    m.attr("TABLE_TYPES") = tables;

    m.attr("FILE_TYPES") = py::list();
}

void bind_label_functions(py::module_ &m) {
    g_orig.objlabel.bind(m, "objlabel", native("objlabel", {"obj"}, +[](py::object obj) { return objlabel_impl(obj); }));
    g_orig.collabel.bind(m, "collabel", native("collabel", {"col"}, +[](py::object col) { return collabel_impl(col); }));
    g_orig.oplabel.bind(m, "oplabel", native("oplabel", {"func"}, +[](py::object func) { return oplabel_impl(func); }));
}

}  // namespace dep
