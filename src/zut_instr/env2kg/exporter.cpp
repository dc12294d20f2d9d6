// env2kg: the exporter class Env2Kg.  Its settings are plain instance
// attributes read anew at every use; its methods call each other through the
// instance, so a subclass or a rebound attribute takes effect.
#include "env2kg.hpp"

namespace e2k {
namespace {

// arg when true, else the module-level default of that name (read now).
py::object setting(py::handle arg, const char *default_name) {
    if (truth(arg)) return py::reinterpret_borrow<py::object>(arg);
    return global(default_name);
}

void env2kg_init(py::object self, py::object repr_func, py::object repr_col, py::object repr_const,
                 py::object repr_obj, py::object repr_table, py::object repr_file, py::object repr_param,
                 py::object input_types) {
    self.attr("repr_func") = setting(repr_func, "default_repr_func");
    self.attr("repr_col") = setting(repr_col, "default_repr_col");
    self.attr("repr_const") = setting(repr_const, "default_repr_const");
    self.attr("repr_obj") = setting(repr_obj, "default_repr_obj");
    // a table or a file falls back on the object renderer argument first
    self.attr("repr_table") = truth(repr_table) ? repr_table : setting(repr_obj, "default_repr_table");
    self.attr("repr_file") = truth(repr_file) ? repr_file : setting(repr_obj, "default_repr_file");
    self.attr("repr_param") = setting(repr_param, "default_repr_param");
    if (truth(input_types)) {
        self.attr("input_types") = zc::one_if_text(input_types);  // one text is one kind
    } else {
        py::list kinds;
        kinds.append(py::str("column"));
        self.attr("input_types") = kinds;
    }
}

// The renderer attribute that a leaf label's kind selects, or nullptr.
const char *renderer_of(py::handle label) {
    static const char *const table[][2] = {{"column:", "repr_col"}, {"const:", "repr_const"},
                                           {"object:", "repr_obj"},  {"table:", "repr_table"},
                                           {"file:", "repr_file"}};
    for (const auto &row : table)
        if (starts_with(label, py::str(row[0]))) return row[1];
    return nullptr;
}

// Doubles every brace of a rendered text, through the text's own replace.
py::object escape(py::handle s) {
    py::object once = attr_of(s, "replace")(py::str("{"), py::str("{{"));
    return attr_of(once, "replace")(py::str("}"), py::str("}}"));
}

bool is_input(py::handle self, py::handle label) {
    py::object it = iter_of(attr_of(self, "input_types"));
    for (py::object kind = next_of(it); kind; kind = next_of(it))
        if (truth(attr_of(label, "startswith")(kind))) return true;
    return false;
}

py::object make_val(py::object self, py::object key, py::object val, py::object pc, py::object bindings,
                    py::object prefix) {
    (void)pc;  // a nested application carries its own pc
    if (PyUnicode_Check(val.ptr())) {
        const char *renderer = renderer_of(val);
        if (!renderer) {
            py::object msg = steal(PyUnicode_Concat(py::str("unsupported type of value: ").ptr(), val.ptr()));
            PyErr_SetObject(PyExc_ValueError, msg.ptr());
            throw py::error_already_set();
        }
        py::object rendered = attr_of(self, renderer)(val);
        py::object text = escape(rendered);
        if (!is_input(self, val)) return text;
        // An input stands in the template as its placeholder; the text bound
        // to it is the rendered label as it is, braces single, so that the
        // entry's inputs name labels (and are filled in whole).
        setitem(bindings, key, rendered);
        return attr_of(self, "repr_param")(key);
    }
    RecursionGuard guard(" while rendering an expression");
    py::object parts[3];
    unpack(val, parts, 3);
    return attr_of(self, "make_func")(parts[0], parts[1], parts[2], bindings, prefix);
}

py::object make_func(py::object self, py::object funclabel, py::object params, py::object pc, py::object bindings,
                     py::object prefix) {
    global("update_pc_info")(pc, bindings);
    py::dict newparams;
    py::object it = iter_of(params);
    py::str empty(""), dot(".");
    for (py::object pair = next_of(it); pair; pair = next_of(it)) {
        py::object kv[2];
        unpack(pair, kv, 2);
        py::object head = steal(PyObject_Format(prefix.ptr(), empty.ptr()));
        py::object tail = steal(PyObject_Format(kv[0].ptr(), empty.ptr()));
        py::object newkey = steal(PyUnicode_Concat(head.ptr(), tail.ptr()));
        py::object subprefix = steal(PyUnicode_Concat(newkey.ptr(), dot.ptr()));
        py::object r = attr_of(self, "make_val")(newkey, kv[1], pc, bindings, subprefix);
        if (r.is_none()) return py::none();
        setitem(newparams, kv[0], r);
    }
    return attr_of(self, "repr_func")(funclabel, newparams, pc);
}

py::object make_expr(py::object self, py::object val, py::object pc, py::object bindings) {
    if (bindings.is_none()) bindings = py::dict();
    py::object r;
    if (PyUnicode_Check(val.ptr()))
        r = attr_of(self, "make_val")(py::str("_"), val, pc, bindings);
    else
        r = attr_of(self, "make_func")(getitem(val, 0), getitem(val, 1), getitem(val, 2), bindings);
    return py::make_tuple(r, bindings);
}

}  // namespace

void bind_exporter_class(py::module_ &m) {
    py::dict ns;
    ns["__init__"] = native("Env2Kg.__init__",
                            {"self", "repr_func=None", "repr_col=None", "repr_const=None", "repr_obj=None",
                             "repr_table=None", "repr_file=None", "repr_param=None", "input_types=None"},
                            &env2kg_init);
    native.def(ns, "Env2Kg.make_val", {"self", "key", "val", "pc", "bindings", "prefix=''"}, &make_val);
    ns["make_func"] =
        native("Env2Kg.make_func", {"self", "funclabel", "params", "pc", "bindings", "prefix=''"}, &make_func);
    native.def(ns, "Env2Kg.make_expr", {"self", "val", "pc=None", "bindings=None"}, &make_expr);
    native.def(ns, "Env2Kg.make_exprs", {"self", "env", "targets=None"}, &make_exprs);
    m.attr("Env2Kg") = zc::make_class("Env2Kg", "zut_instr.env2kg", py::make_tuple(), ns);
}

}  // namespace e2k
