// env2kg: the default renderers of an exporter, the constant test, and the
// bookkeeping of a bindings dict (update_pc_info, split_input).
#include "env2kg.hpp"

namespace e2k {
namespace {

py::object identity(py::object x) { return x; }
py::object default_repr_func(py::object f, py::object param, py::object pc) { return py::make_tuple(f, param, pc); }
// "const:1" becomes "1"; a text without the prefix comes back unchanged.
py::object default_repr_const(py::object c) { return attr_of(global("misc"), "remove_prefix")(c, py::str("const:")); }
// Joined with Python's +, not formatted: "x" gives "{x}", while an int key raises TypeError.
py::object default_repr_param(py::object k) {
    py::object head = steal(PyNumber_Add(py::str("{").ptr(), k.ptr()));
    return steal(PyNumber_Add(head.ptr(), py::str("}").ptr()));
}

// Equality with a literal: exact texts by content, anything else by `==`.
bool equals_literal(py::handle v, const char *literal) {
    // The comparison of an exact str cannot raise and needs no temporary; a str subclass may
    // define its own ==, so it takes the slower path below.
    if (PyUnicode_CheckExact(v.ptr())) return PyUnicode_CompareWithASCIIString(v.ptr(), literal) == 0;
    py::str lit(literal);
    int r = PyObject_RichCompareBool(v.ptr(), lit.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::object ignore_const(py::object cval) {
    // The match is on spelling, not on numeric value, which is why 1 and 1.0 are both listed;
    // "const:1.00" gives False.
    for (const char *lit : {"const:0", "const:1", "const:0.0", "const:1.0"})
        if (equals_literal(cval, lit)) return py::bool_(true);
    return py::bool_(false);
}

// Changes bindings in place and returns None. The first call for a dict creates the "#pc" list,
// and later calls append to it, so pcs 3 and 8 leave [3, 8] in call order.
py::object update_pc_info(py::object pc, py::object bindings) {
    py::str key("#pc");
    if (!contains(bindings, key)) setitem(bindings, key, py::list());
    attr_of(getitem(bindings, key), "append")(pc);
    return py::none();
}

// Returns (param, args, pc_info), the order in which make_entry unpacks it. {"a": "column:x",
// "#pc": [3]} gives (["a"], ["column:x"], [3]).
py::object split_input(py::object bindings) {
    py::object keys = attr_of(bindings, "keys")();
    py::list param, args;
    py::str hash("#");
    // Every key that begins with "#" is kept out of the inputs, not just "#pc".
    for (py::object it = iter_of(keys), k = next_of(it); k; k = next_of(it))
        if (!starts_with(k, hash)) param.append(k);
    // Walking param rather than bindings keeps args[i] the value of param[i].
    for (auto k : param) args.append(getitem(bindings, k));
    py::str pc_key("#pc");
    // Bindings that never went through update_pc_info have no "#pc" key and give an empty list.
    py::object pc_info = contains(bindings, pc_key) ? getitem(bindings, pc_key) : py::list();
    return py::make_tuple(param, args, pc_info);
}

}  // namespace

void bind_renderers(py::module_ &m) {
    native.def(m, "default_repr_func", {"f", "param", "pc"}, &default_repr_func);
    native.def(m, "default_repr_col", {"c"}, &identity);
    native.def(m, "default_repr_const", {"c"}, &default_repr_const);
    native.def(m, "default_repr_obj", {"obj"}, &identity);
    native.def(m, "default_repr_table", {"tbl"}, &identity);
    native.def(m, "default_repr_file", {"file"}, &identity);
    native.def(m, "default_repr_param", {"k"}, &default_repr_param);
    native.def(m, "default_ignore_const_func", {"cval"}, &ignore_const);
    native.def(m, "split_input", {"bindings"}, &split_input);
    native.def(m, "update_pc_info", {"pc", "bindings"}, &update_pc_info);
}

}  // namespace e2k
