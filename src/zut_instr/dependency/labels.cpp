// Node labels: the type tables that classify an encoded object, and the
// functions that make "const:", "table:", "file:", "object:", "column:" and
// "function:" labels.
#include "dep.hpp"

namespace dep {
namespace {

// An array is a table when its encoded "shape" has exactly two elements.
bool array_is_table(py::handle x) {
    py::str shape("shape");
    if (!contains(x, shape)) return false;
    Py_ssize_t n = PyObject_Length(getitem(x, shape).ptr());
    if (n < 0) throw py::error_already_set();
    return n == 2;
}

py::object objlabel_impl(py::handle obj) {
    py::object type = getitem(obj, py::handle(interned("type")));
    if (contains(global("CONST_TYPES"), type)) return prefixed("const:", getitem(obj, py::handle(interned("repr"))));
    py::object tables = global("TABLE_TYPES");
    if (contains(tables, type)) {
        py::object test = getitem(tables, type);
        if (truth(test(obj))) return prefixed("table:", getitem(obj, py::handle(interned("id"))));
    }
    if (contains(global("FILE_TYPES"), type)) return prefixed("file:", getitem(obj, py::handle(interned("repr"))));
    return prefixed("object:", getitem(obj, py::handle(interned("id"))));
}

py::object oplabel_impl(py::handle func) {
    py::object f = py::reinterpret_borrow<py::object>(func);
    if (PyDict_Check(f.ptr())) f = getitem(f, py::handle(interned("repr")));
    py::str prefix("function:");
    return steal(PyNumber_Add(prefix.ptr(), f.ptr()));
}

// Calls the module-level name unless it still holds the original.
py::object dispatch1(const char *name, PyObject *orig, py::object (*impl)(py::handle), py::handle arg) {
    py::object f = global(name);
    if (f.ptr() == orig) return impl(arg);
    return f(arg);
}

}  // namespace

py::object objlabel(py::handle obj) { return dispatch1("objlabel", g_orig.objlabel, objlabel_impl, obj); }
py::object collabel(py::handle col) {
    return dispatch1("collabel", g_orig.collabel, [](py::handle c) { return prefixed("column:", c); }, col);
}
py::object oplabel(py::handle func) { return dispatch1("oplabel", g_orig.oplabel, oplabel_impl, func); }

void bind_type_tables(py::module_ &m) {
    py::list consts;
    for (const char *t : {"<class 'object'>", "<class 'slice'>", "<class 'range'>", "<class 'tuple'>",
                          "<class 'str'>", "<class 'int'>", "<class 'float'>", "<class 'bool'>",
                          "<class 'function'>", "<class 'method'>", "<class 'type'>", "<class 'numpy.int32'>",
                          "<class 'numpy.float32'>", "<class 'numpy.int64'>", "<class 'numpy.float64'>"})
        consts.append(py::str(t));
    m.attr("CONST_TYPES") = consts;

    py::dict tables;
    tables["<class 'pandas.core.frame.DataFrame'>"] =
        py::cpp_function([](py::object) { return true; }, py::name("<lambda>"));
    // Each array type has a test of its own (same rule).
    for (const char *t : {"<class 'numpy.ndarray'>", "<class 'zut_numpy.zut_ndarray'>"})
        tables[t] = py::cpp_function([](py::object x) { return array_is_table(x); }, py::name("<lambda>"));
    m.attr("TABLE_TYPES") = tables;

    m.attr("FILE_TYPES") = py::list();
}

void bind_label_functions(py::module_ &m) {
    m.def("objlabel", [](py::object obj) { return objlabel_impl(obj); }, py::arg("obj"));
    keep_original(g_orig.objlabel, m.attr("objlabel"));
    m.def("collabel", [](py::object col) { return prefixed("column:", col); }, py::arg("col"));
    keep_original(g_orig.collabel, m.attr("collabel"));
    m.def("oplabel", [](py::object func) { return oplabel_impl(func); }, py::arg("func"));
    keep_original(g_orig.oplabel, m.attr("oplabel"));
}

}  // namespace dep
