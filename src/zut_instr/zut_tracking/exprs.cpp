// zut_tracking: expression entries: their export from the Env (make_exprs),
// the last record counter of an entry (_get_last_pc) and the one-line text of
// an entry (format_expr).
#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// max(items) as the builtin takes it (the first of equal greatest items).
py::object greatest(py::handle items) {
    py::object it = iter_of(items);
    py::object best = next_of(it);
    for (py::object x = next_of(it); x; x = next_of(it))
        if (greater(x, best)) best = x;
    return best;
}

// The texts of `labels` as a list of new labels to ask for: those not in
// `history` and not taken yet, in the order met.
void collect_new(py::handle labels, py::handle history, py::list &fresh, py::handle taken) {
    py::object it = iter_of(labels);
    for (py::object l = next_of(it); l; l = next_of(it)) {
        if (contains(history, l) || contains(taken, l)) continue;
        if (PySet_Add(taken.ptr(), l.ptr()) < 0) throw py::error_already_set();
        fresh.append(l);
    }
}

py::object misc_attr(const char *name) { return attr_of(global("misc"), name); }

// The renderer of applications make_exprs hands to Env2Kg; its state is
// (simple, skip_dict) of that call.
py::object render_call(py::handle state, py::handle f, py::handle param, py::handle pc) {
    py::object simple = getitem(state, 0), skip_dict = getitem(state, 1);
    if (truth(simple)) return misc_attr("default_repr_func_simple")(f, param, pc, skip_dict);
    return misc_attr("default_repr_func")(f, param, pc);
}

// ---- template filling ----
// An entry's template is filled only through fields of the form
// {input[key]}, the key looked up as text, optionally followed by a
// conversion (!r, !s, !a) and a format spec, as str.format reads them; a spec
// may itself hold such fields, one level deep.  Doubled braces stand for one.
// Attribute and index steps past the key ({input[a].upper}, {input[a][0]})
// are refused: templates are built from data.

[[noreturn]] void raise_obj(PyObject *type, py::handle value) {
    PyErr_SetObject(type, value.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_text(PyObject *type, const char *text) {
    PyErr_SetString(type, text);
    throw py::error_already_set();
}

py::object fill(py::handle tmpl, py::handle inputs, int depth);

// One replacement field (the text between its braces), split as str.format
// splits it: the name, up to the first "!" or ":" outside brackets; then an
// optional conversion character; then the format spec.
struct Field {
    py::object name;
    Py_UCS4 conversion = 0;
    py::object spec;  // null when there is none

    explicit Field(py::handle field) {
        PyObject *f = field.ptr();
        Py_ssize_t n = PyUnicode_GET_LENGTH(f), i = 0;
        Py_UCS4 c = 0;
        for (; i < n; ++i) {
            c = PyUnicode_READ_CHAR(f, i);
            if (c == '{') raise_text(PyExc_ValueError, "unexpected '{' in field name");
            if (c == '[') {
                while (i + 1 < n && PyUnicode_READ_CHAR(f, i + 1) != ']') ++i;
                continue;
            }
            if (c == '!' || c == ':') break;
        }
        name = steal(PyUnicode_Substring(f, 0, i < n ? i : n));
        if (i >= n) return;
        if (c == '!') {
            if (++i >= n) raise_text(PyExc_ValueError, "end of string while looking for conversion specifier");
            conversion = PyUnicode_READ_CHAR(f, i++);
            if (i >= n) return;
            if (PyUnicode_READ_CHAR(f, i) != ':')
                raise_text(PyExc_ValueError, "expected ':' after conversion specifier");
        }
        spec = steal(PyUnicode_Substring(f, i + 1, n));
    }
};

// The input that a field's name "input[key]" asks for.
py::object field_input(py::handle name, py::handle field, py::handle inputs) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(name.ptr());
    Py_ssize_t head = 0;
    while (head < n) {
        Py_UCS4 c = PyUnicode_READ_CHAR(name.ptr(), head);
        if (c == '.' || c == '[') break;
        ++head;
    }
    py::object first = steal(PyUnicode_Substring(name.ptr(), 0, head));
    bool digits = true;
    for (Py_ssize_t i = 0; i < head && digits; ++i) digits = Py_UNICODE_ISDIGIT(PyUnicode_READ_CHAR(name.ptr(), i));
    if (digits) {
        // "{}" and "{0}" ask for positional arguments, of which there are none
        py::object index = head ? steal(PyLong_FromUnicodeObject(first.ptr(), 10)) : py::int_(0);
        PyErr_Format(PyExc_IndexError, "Replacement index %S out of range for positional args tuple", index.ptr());
        throw py::error_already_set();
    }
    if (PyUnicode_CompareWithASCIIString(first.ptr(), "input") != 0) raise_obj(PyExc_KeyError, first);
    // exactly "[key]" must follow, and end the name
    bool indexed = head < n && PyUnicode_READ_CHAR(name.ptr(), head) == '[' &&
                   PyUnicode_READ_CHAR(name.ptr(), n - 1) == ']';
    Py_ssize_t close = indexed ? PyUnicode_FindChar(name.ptr(), ']', head + 1, n, 1) : -1;
    if (close == -2) throw py::error_already_set();
    if (!indexed || close != n - 1 || close == head + 1) {
        py::object msg = steal(PyUnicode_FromFormat("unsupported replacement field '{%U}': only {input[key]} is filled",
                                                    field.ptr()));
        raise_obj(PyExc_ValueError, msg);
    }
    py::object key = steal(PyUnicode_Substring(name.ptr(), head + 1, close));
    PyObject *v = PyDict_GetItemWithError(inputs.ptr(), key.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw py::error_already_set();
        raise_obj(PyExc_KeyError, key);
    }
    return py::reinterpret_borrow<py::object>(v);
}

// The text of one field: its input, converted, then formatted by its spec.
py::object field_text(py::handle field, py::handle inputs, int depth) {
    Field f(field);
    py::object v = field_input(f.name, field, inputs);
    switch (f.conversion) {
        case 0: break;
        case 'r': v = steal(PyObject_Repr(v.ptr())); break;
        case 's': v = steal(PyObject_Str(v.ptr())); break;
        case 'a': v = steal(PyObject_ASCII(v.ptr())); break;
        default:
            if (f.conversion > 32 && f.conversion < 127)
                PyErr_Format(PyExc_ValueError, "Unknown conversion specifier %c", static_cast<int>(f.conversion));
            else
                PyErr_Format(PyExc_ValueError, "Unknown conversion specifier \\x%x", static_cast<unsigned>(f.conversion));
            throw py::error_already_set();
    }
    py::object spec = f.spec ? f.spec : py::str("");
    if (f.spec && PyUnicode_FindChar(spec.ptr(), '{', 0, PyUnicode_GET_LENGTH(spec.ptr()), 1) >= 0)
        spec = fill(spec, inputs, depth - 1);
    return steal(PyObject_Format(v.ptr(), spec.ptr()));
}

// `depth` is how many levels of fields may still be expanded: 2 for a
// template, one less inside a format spec.
py::object fill(py::handle tmpl, py::handle inputs, int depth) {
    if (depth <= 0) raise_text(PyExc_ValueError, "Max string recursion exceeded");
    Py_ssize_t n = PyUnicode_GET_LENGTH(tmpl.ptr());
    py::list parts;
    auto literal = [&](Py_ssize_t from, Py_ssize_t to) {
        if (to > from) parts.append(steal(PyUnicode_Substring(tmpl.ptr(), from, to)));
    };
    Py_ssize_t start = 0, i = 0;
    while (i < n) {
        Py_UCS4 c = PyUnicode_READ_CHAR(tmpl.ptr(), i);
        bool doubled = i + 1 < n && PyUnicode_READ_CHAR(tmpl.ptr(), i + 1) == c;
        if (c == '}') {
            if (!doubled) raise_text(PyExc_ValueError, "Single '}' encountered in format string");
            literal(start, i + 1);
            start = i += 2;
        } else if (c == '{') {
            if (doubled) {
                literal(start, i + 1);
                start = i += 2;
                continue;
            }
            if (i + 1 >= n) raise_text(PyExc_ValueError, "Single '{' encountered in format string");
            // the field ends at the brace that closes it: a spec may hold fields
            Py_ssize_t close = i + 1;
            for (int open = 1; close < n; ++close) {
                Py_UCS4 d = PyUnicode_READ_CHAR(tmpl.ptr(), close);
                if (d == '{') ++open;
                if (d == '}' && --open == 0) break;
            }
            if (close >= n) raise_text(PyExc_ValueError, "expected '}' before end of string");
            literal(start, i);
            parts.append(field_text(steal(PyUnicode_Substring(tmpl.ptr(), i + 1, close)), inputs, depth));
            start = i = close + 1;
        } else {
            ++i;
        }
    }
    literal(start, n);
    return steal(PyUnicode_Join(py::str("").ptr(), parts.ptr()));
}

}  // namespace

py::object get_last_pc(py::handle e) {
    py::list maxima;
    py::list zero;
    zero.append(py::int_(0));
    py::object it = iter_of(getitem(e, py::str("metadata")));
    for (py::object m = next_of(it); m; m = next_of(it)) {
        // the pcs must be a list: list + [0]
        py::object pcs = steal(PyNumber_Add(getitem(m, py::str("pc")).ptr(), zero.ptr()));
        maxima.append(greatest(pcs));
    }
    maxima.append(py::int_(0));
    return greatest(maxima);
}

py::object make_exprs(py::handle self, py::handle targets_arg, py::handle, py::handle simple) {
    py::object targets = py::reinterpret_borrow<py::object>(targets_arg);
    // The Env is brought up to date first, so resolve_object tells how the
    // labels to export were interpreted (the first call answers as later ones).
    py::object env = attr_of(self, "get_env")();
    py::list input_types;
    for (const char *kind : {"column", "table", "file"}) input_types.append(py::str(kind));
    if (!truth(attr_of(self, "resolve_object"))) input_types.append(py::str("object"));

    py::object skip_dict = misc_attr("_skip_dict")(py::str("str,dt,cat,astype"));
    py::object repr_func = native.closure("Tracking.make_exprs.<locals>.repr_func", {"f", "param", "pc"},
                                          py::make_tuple(simple, skip_dict), &render_call);
    py::object genkg = attr_of(global("env2kg"), "Env2Kg")(
        py::arg("repr_col") = misc_attr("default_repr_col"), py::arg("repr_obj") = misc_attr("default_repr_obj"),
        py::arg("repr_func") = repr_func, py::arg("repr_const") = misc_attr("default_repr_const"),
        py::arg("repr_param") = misc_attr("default_repr_param"), py::arg("input_types") = input_types);
    py::object convert = attr_of(genkg, "make_exprs");
    if (targets.is_none()) return convert(env);

    // Pass after pass, the inputs of the entries found, until no label is new.
    py::list pass = py::reinterpret_steal<py::list>(steal(PySequence_List(zc::one_if_text(targets).ptr())).release());
    py::list exprs;
    py::object history = steal(PySet_New(nullptr));
    while (pass.size()) {
        py::object entries = convert(env, py::arg("targets") = pass);
        // By position, each target held: the list was handed to the converter,
        // and a target's __hash__ may change it.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pass.ptr()); ++i) {
            py::object t = zc::borrow(PyList_GET_ITEM(pass.ptr(), i));
            if (PySet_Add(history.ptr(), t.ptr()) < 0) throw py::error_already_set();
        }
        py::list fresh;
        py::object taken = steal(PySet_New(nullptr));
        py::object it = iter_of(entries);
        for (py::object e = next_of(it); e; e = next_of(it)) {
            exprs.append(e);
            collect_new(getitem(e, py::str("input")), history, fresh, taken);
        }
        pass = fresh;
    }
    return std::move(exprs);
}

py::object format_expr(py::handle expr, py::handle n, py::handle numbered, py::handle simple_arg) {
    bool simple = truth(simple_arg);
    py::object inputs = getitem(expr, py::str("input"));
    py::object output;
    if (simple) {
        py::list prefixes;
        prefixes.append(py::str("const:"));
        prefixes.append(py::str("column:"));
        py::object remove_prefix = global("remove_prefix");
        py::list shown;
        py::object it = iter_of(inputs);
        for (py::object x = next_of(it); x; x = next_of(it)) shown.append(remove_prefix(x, prefixes));
        inputs = shown;
        output = remove_prefix(getitem(expr, py::str("output")), prefixes);
    } else {
        output = getitem(expr, py::str("output"));
    }
    // parameter key (as text) -> shown input, paired up to the shorter list
    py::dict bound;
    py::object keys = iter_of(getitem(expr, py::str("param")));
    py::object values = iter_of(inputs);
    for (py::object k = next_of(keys); k; k = next_of(keys)) {
        py::object v = next_of(values);
        if (!v) break;
        setitem(bound, text_of(k), v);
    }
    py::list line;
    if (truth(numbered)) {
        line.append(text_of(n));
        line.append(py::str(": "));
    }
    line.append(text_of(output));
    line.append(py::str(" = "));
    py::object tmpl = getitem(expr, py::str("expr"));
    line.append(PyUnicode_Check(tmpl.ptr()) ? fill(tmpl, bound, 2)
                                            : text_of(attr_of(tmpl, "format")(py::arg("input") = bound)));
    return steal(PyUnicode_Join(py::str("").ptr(), line.ptr()));
}

}  // namespace api
}  // namespace ztrack
