// The TraceInterpreter class: construction, the action table, execute, the
// parameter helpers of call records, and the line and meta records.
#include "dep.hpp"

#include <vector>

namespace dep {
namespace {

// Stores the settings as attributes, then picks the Env and builds the action table.
// only_column_expr is passed on only to an Env created here; a given env is not changed by it.
py::object interp_init(py::object self, py::object repr_func, py::object repr_col, py::object repr_const,
                       py::object transitive, py::object resolve_object, py::object allow_dangling_object,
                       py::object only_column_expr, py::object env) {
    self.attr("repr_func") = repr_func;
    self.attr("repr_col") = repr_col;
    self.attr("repr_const") = repr_const;
    self.attr("transitive") = transitive;
    self.attr("resolve_object") = resolve_object;
    self.attr("allow_dangling_object") = allow_dangling_object;
    // A given Env is extended even while it holds no label yet, so the run
    // metadata gathered so far is kept.
    if (env.is_none()) env = global("Env")(py::arg("only_column_expr") = only_column_expr);
    self.attr("env") = env;
    // Each record kind goes to the method exec_<kind>.
    py::dict actions;
    // Handlers are looked up on self, so a subclass override of exec_<kind> is used. The lookup
    // happens once: replacing such a method on the object later does not change the table.
    for (schema::Kind k : schema::kKinds) {
        const char *name = schema::kind_name(k);
        actions[name] = zc::attr_of(self, (std::string("exec_") + name).c_str());
    }
    self.attr("actions") = actions;
    return py::none();
}

// Runs the records in order, each through the handler for its kind, and returns the Env of self.
// An error stops the run, but what earlier records wrote stays. Extra keyword arguments are
// ignored.
py::object execute(py::object self, py::object trace, py::dict /*ignored*/) {
    Py_ssize_t i = 0;
    py::object it = steal(PyObject_GetIter(trace.ptr()));
    while (PyObject *raw = PyIter_Next(it.ptr())) {
        py::object record = py::reinterpret_steal<py::object>(raw);
        if (debug_on())
            log_debug(py::str("instruction[") + py::str(py::int_(i)) + py::str("]: ") + str_of(record));
        py::object kind = getitem(record, schema::kKindPos);
        py::object rest = steal(PySequence_GetSlice(record.ptr(), schema::kFirstField, PY_SSIZE_T_MAX));
        // PyObject_Call needs a tuple, while slicing a list record gives a list.
        py::object args = PyTuple_Check(rest.ptr()) ? rest : steal(PySequence_Tuple(rest.ptr()));
        py::object handler = getitem(attr_of(self, "actions"), kind);
        steal(PyObject_Call(handler.ptr(), args.ptr(), nullptr));
        ++i;
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return attr_of(self, "env");
}

// Every combination of one alternative per key, the first key changing slowest.
py::object expand_param(py::object param) {
    // A list of its own: keys() may hand out one the mapping keeps and changes
    // while its items are looked up.
    py::list keys = zc::list_copy(attr_of(param, "keys")());
    std::vector<py::list> colls;
    for (auto k : keys) colls.emplace_back(getitem(param, k));
    py::list result;
    // A key without alternatives makes the whole product empty.
    for (const auto &c : colls)
        if (py::len(c) == 0) return std::move(result);
    // One index per key, advanced from the last key; an index that overflows returns to 0 and
    // carries to the key before it. For {a: [1, 2], b: [3, 4]} the results are (1, 3), (1, 4), (2,
    // 3), (2, 4), and the carry out of the first key ends the loop.
    std::vector<size_t> pos(colls.size(), 0);
    for (;;) {
        py::dict combo;
        for (size_t i = 0; i < colls.size(); ++i) combo[keys[i]] = colls[i][pos[i]];
        result.append(combo);
        size_t i = colls.size();
        while (i > 0) {
            --i;
            if (++pos[i] < py::len(colls[i])) break;
            pos[i] = 0;
            if (i == 0) return std::move(result);
        }
        // With no keys the carry loop does not run, so this return ends the outer loop after one
        // empty dict.
        if (colls.empty()) return std::move(result);
    }
}

py::object param_key(py::object, py::object k) {
    if (PyUnicode_Check(k.ptr())) return k;
    return prefixed("_", k);
}

py::object exec_line(py::object self, py::object lineno, py::object pc) {
    if (debug_on()) log_debug(py::str("lineno: ") + py::str(text_of(lineno)));
    py::object md = attr_of(attr_of(self, "env"), "metadata");
    md[py::str("lineno")] = lineno;
    py::str max_key("lineno_max");
    if (!contains(md, max_key) || less(getitem(md, max_key), lineno)) md[max_key] = lineno;
    py::str lines_key("executed_lines");
    py::object lines = contains(md, lines_key) ? getitem(md, lines_key) : py::list();
    py::object pair = py::make_tuple(lineno, pc);
    Py_ssize_t n = PyObject_Length(lines.ptr());
    if (n < 0) throw py::error_already_set();
    bool append = n == 0;
    if (!append) {
        // Only the last pair is compared, so immediate repeats collapse while later returns are
        // kept: (3, 0), (3, 0), (4, 8), (3, 0) stores three pairs. An empty list skips this, as it
        // has no index -1.
        int ne = PyObject_RichCompareBool(getitem(lines, -1).ptr(), pair.ptr(), Py_NE);
        if (ne < 0) throw py::error_already_set();
        append = ne == 1;
    }
    if (append) attr_of(lines, "append")(pair);
    md[lines_key] = lines;
    return py::none();
}

py::object exec_meta(py::object self, py::object metadata, py::object) {
    attr_of(attr_of(attr_of(self, "env"), "metadata"), "update")(metadata);
    return py::none();
}

}  // namespace

// The methods are gathered in ns before make_class builds the class from it. interp_init looks up
// exec_<kind> for each schema kind, so a new kind needs its method in ns too.
void bind_interpreter_class(py::module_ &m) {
    const char *C = "TraceInterpreter";
    py::dict ns;
    ns["__init__"] = native("TraceInterpreter.__init__",
                            {"self", "repr_func=None", "repr_col=None", "repr_const=None", "transitive=True",
                             "resolve_object=True", "allow_dangling_object=False", "only_column_expr=True", "env=None"},
                            &interp_init);
    native.def(ns, "TraceInterpreter.execute", {"self", "trace", "**kwargs"}, &execute);
    add_record_methods(ns);
    ns["expand_param"] = zc::static_method(native("TraceInterpreter.expand_param", {"param", "/"}, &expand_param));
    native.def(ns, "TraceInterpreter.param_key", {"self", "k"}, &param_key);
    add_call_methods(ns);
    native.def(ns, "TraceInterpreter.exec_line", schema::reader_params({"self"}, schema::Kind::line), &exec_line);
    native.def(ns, "TraceInterpreter.exec_meta", schema::reader_params({"self"}, schema::Kind::meta), &exec_meta);
    m.attr("TraceInterpreter") = zc::make_class(C, "zut_instr.dependency", py::make_tuple(), ns);
}

}  // namespace dep
