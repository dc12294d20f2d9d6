// Operator, subscript and attribute hooks, and the type conversions that let
// a failed attribute read be retried on a converted object.
#include <cstring>

#include "hooks.hpp"

namespace tape {
namespace hk {
namespace {

using zc::steal;

// Takes the C API's three-way answer: a negative value means a Python error is already set and is
// thrown on, 0 gives False and anything else True.
py::object boolean(int r) {
    if (r < 0) throw py::error_already_set();
    return py::bool_(r != 0);
}

// The symbol is shown through its repr, so an op that is not a string can be reported here as
// well.
[[noreturn]] void unknown_operator(py::handle op) {
    PyErr_Format(PyExc_SyntaxError, "unknown operator symbol: %R", op.ptr());
    throw py::error_already_set();
}

// The interpreter's own operation for a symbol; the symbol is looked up,
// never evaluated.
py::object apply_binop(py::handle op, py::handle left, py::handle right) {
    // The type check comes first so that a non-string op gets the same SyntaxError as an unknown
    // symbol, not the error of the UTF-8 conversion.
    if (!PyUnicode_Check(op.ptr())) unknown_operator(op);
    const char *s = PyUnicode_AsUTF8(op.ptr());
    if (!s) throw py::error_already_set();
    PyObject *l = left.ptr(), *r = right.ptr();
    using NumberFn = PyObject *(*)(PyObject *, PyObject *);
    static const struct {
        const char *sym;
        NumberFn fn;
    } numbers[] = {{"+", PyNumber_Add},         {"-", PyNumber_Subtract},     {"*", PyNumber_Multiply},
                   {"/", PyNumber_TrueDivide},  {"//", PyNumber_FloorDivide}, {"@", PyNumber_MatrixMultiply},
                   {"%", PyNumber_Remainder},   {"<<", PyNumber_Lshift},      {">>", PyNumber_Rshift},
                   {"&", PyNumber_And},         {"|", PyNumber_Or},           {"^", PyNumber_Xor}};
    // Whole symbols are compared, so table order does not matter: "<<" matches here, while "<"
    // matches nothing in this table and goes on to the comparisons.
    for (const auto &entry : numbers)
        if (std::strcmp(s, entry.sym) == 0) return steal(entry.fn(l, r));
    // Power stays out of the table because its C function takes a third argument, the modulus;
    // None means there is none.
    if (std::strcmp(s, "**") == 0) return steal(PyNumber_Power(l, r, Py_None));
    static const struct {
        const char *sym;
        int cmp;
    } comparisons[] = {{"==", Py_EQ}, {"!=", Py_NE}, {"<", Py_LT}, {"<=", Py_LE}, {">", Py_GT}, {">=", Py_GE}};
    // The result is passed on as the operands produced it and not forced to a bool: comparing two
    // numpy arrays with "==" yields an array.
    for (const auto &entry : comparisons)
        if (std::strcmp(s, entry.sym) == 0) return steal(PyObject_RichCompare(l, r, entry.cmp));
    // The container is the right operand, so the arguments are swapped: for 3 in [1, 3] the list
    // is passed first and 3 second.
    if (std::strcmp(s, "in") == 0) return boolean(PySequence_Contains(r, l));
    if (std::strcmp(s, "not in") == 0) {
        int c = PySequence_Contains(r, l);
        // An error code of -1 must go through unnegated. Plain !c would turn it into 0, and a
        // False would be returned with the error still pending.
        return boolean(c < 0 ? c : !c);
    }
    if (std::strcmp(s, "is") == 0) return py::bool_(l == r);
    if (std::strcmp(s, "is not") == 0) return py::bool_(l != r);
    // Both operands were evaluated before the hook was called, so nothing is short-circuited; only
    // the choice of value remains. The chosen operand itself is returned, not a bool: 0 and 5
    // gives 0, and 0 or 5 gives 5.
    if (std::strcmp(s, "and") == 0) return py::reinterpret_borrow<py::object>(truth(left) ? right : left);
    if (std::strcmp(s, "or") == 0) return py::reinterpret_borrow<py::object>(truth(left) ? left : right);
    unknown_operator(op);
}

py::object apply_unaryop(py::handle op, py::handle operand) {
    if (!PyUnicode_Check(op.ptr())) unknown_operator(op);
    const char *s = PyUnicode_AsUTF8(op.ptr());
    if (!s) throw py::error_already_set();
    PyObject *o = operand.ptr();
    if (std::strcmp(s, "+") == 0) return steal(PyNumber_Positive(o));
    if (std::strcmp(s, "-") == 0) return steal(PyNumber_Negative(o));
    if (std::strcmp(s, "~") == 0) return steal(PyNumber_Invert(o));
    // Unlike the three operators above, which return whatever the operand's own method gives, this
    // one yields a plain bool.
    if (std::strcmp(s, "not") == 0) return py::bool_(!truth(operand));
    unknown_operator(op);
}

// The operation name: the table's name for the symbol, else prefix + symbol.
py::object operation_name(const char *table, const char *prefix, py::handle op) {
    py::object names = g(table);
    PyObject *v = PyObject_GetItem(names.ptr(), op.ptr());
    if (v) return py::reinterpret_steal<py::object>(v);
    // Only a missing symbol leads to the made-up name; another failure, such as the TypeError for
    // an unhashable op, is thrown on. If "@" had no entry in _binop_names, the name would be
    // "binop:@".
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return py::str(prefix + text(op));
}

// Body of the evalcc closure that zut_binop builds. The symbol comes from the closure and the
// unnamed parameter is the function name, which is not needed here. The operands are read from the
// keywords, so their keys must stay the ones zut_binop sets.
py::object eval_binop(py::handle op, py::handle, py::dict kwargs) {
    return apply_binop(op, kwargs["left"], kwargs["right"]);
}

py::object eval_unaryop(py::handle op, py::handle, py::dict kwargs) { return apply_unaryop(op, kwargs["operand"]); }

// Does not compute anything itself: the operation is wrapped as a callable and handed, with its
// name and operands, to call_with_columns, whose result becomes the value of the expression.
py::object zut_binop(py::object op, py::object left, py::object right) {
    if (has_output()) write_line("zut_binop: " + text(op) + " " + text(left) + " " + text(right));
    py::object funcname = operation_name("_binop_names", "binop:", op);
    py::object evalcc = native.closure("evalcc", {"funcname", "**kwargs"}, op, &eval_binop);
    py::dict operands;
    operands["left"] = left;
    operands["right"] = right;
    return call_with_columns(funcname, evalcc, operands);
}

// Same route as zut_binop with a single operand; the key "operand" set below is the one
// eval_unaryop reads.
py::object zut_unaryop(py::object op, py::object operand) {
    if (has_output()) write_line("zut_unaryop: " + text(op) + " " + text(operand));
    py::object funcname = operation_name("_unop_names", "unop:", op);
    py::object evalcc = native.closure("evalcc", {"funcname", "**kwargs"}, op, &eval_unaryop);
    py::dict operands;
    operands["operand"] = operand;
    return call_with_columns(funcname, evalcc, operands);
}

// ---- subscripts
py::object item_of(py::handle value, py::handle key, py::handle key2) {
    // A key2 of None stands for a subscript with one key. Otherwise both are packed as Python does
    // for value[1, 2], which looks up the tuple (1, 2).
    if (key2.is_none()) return steal(PyObject_GetItem(value.ptr(), key.ptr()));
    py::tuple pair = py::make_tuple(key, key2);
    return steal(PyObject_GetItem(value.ptr(), pair.ptr()));
}

// The display name of a value for a diagnostic line; its text when no name can be made.
std::string display_name(py::handle value) {
    try {
        return g("default_name")(value).cast<std::string>();
    } catch (py::error_already_set &e) {
        // Errors outside Exception, such as KeyboardInterrupt, are not swallowed for the sake of a
        // diagnostic line.
        if (!is_exception(e)) throw;
        return text(value);
    }
}

py::object zut_getitem(py::object value, py::object key, py::object key2) {
    if (has_output()) {
        std::string name = display_name(value);
        write_line("zut_getitem: " + name + " " + text(key) + " " + text(key2));
    }
    // With a mock among the keys the real value is never subscripted; a substitute named after it
    // takes the subscript instead.
    if (check_mock(key) || check_mock(key2)) return item_of(substitute(value), key, key2);
    try {
        return item_of(value, key, key2);
    } catch (py::error_already_set &e) {
        if (!is_exception(e) || !setting_true("ZUT_RECOVER_EXCEPTION")) throw;
        dump_exception(e, "zut_getitem");
        // The original keys are applied to the substitute, outside the try block, so a failure
        // here reaches the caller.
        return item_of(substitute(value), key, key2);
    }
}

// ---- attributes
py::object quiet_getattr(py::handle obj, py::handle attr) {
    // Reading an attribute can run Python code, such as a property or __getattr__, so the guard
    // has to last until the result is in hand.
    Quiet quiet;
    return steal(PyObject_GetAttr(obj.ptr(), attr.ptr()));
}

// Tries three sources in order: the value itself, each registered conversion of it, and finally a
// substitute. With both settings on and the two built-in conversions, reading upper on the integer
// 5 fails, _type_conv_str_str declines, _type_conv_any_str gives "5", and the result is the bound
// method of that string.
py::object zut_attr_conv(py::object value, py::object attr) {
    if (has_output()) {
        std::string name = display_name(value);
        write_line("zut_attr: " + text(value) + " " + name + " " + text(attr));
    }
    try {
        return quiet_getattr(value, attr);
    } catch (py::error_already_set &e) {
        // Only a missing attribute is worth a conversion. Other errors leave at once and are
        // handled, if at all, by zut_attr.
        if (!e.matches(PyExc_AttributeError)) throw;
        if (!setting_true("ZUT_RECOVER_EXCEPTION") || !setting_true("ZUT_ATTR_CONV")) throw;
        dump_exception(e, "_zut_attr_conv");
    }
    // Walked as Python's for walks it: the list is read at each step and each
    // conversion is held while it runs, so one that changes the list (adds
    // conversions, which are tried too, or empties it) leaves a sound walk.
    py::object conversions = zc::iter_of(g("_type_conversions"));
    for (py::object conversion = zc::next_of(conversions); conversion; conversion = zc::next_of(conversions)) {
        try {
            py::object converted;
            {
                // The guard covers just the conversion call; quiet_getattr raises its own for the
                // read that follows.
                Quiet quiet;
                converted = conversion(value, attr);
            }
            return quiet_getattr(converted, attr);
        } catch (py::error_already_set &e) {
            // AttributeError is how a conversion declines, and also what a converted object
            // without the attribute raises; both move on to the next one. Any other error ends the
            // walk.
            if (!e.matches(PyExc_AttributeError)) throw;
            dump_exception(e, "_zut_attr_conv");
        }
    }
    return quiet_getattr(substitute(value), attr);
}

py::object zut_attr_inner(py::object value, py::object attr) {
    py::object result = zut_attr_conv(value, attr);
    // The value read stands; a failure while registering it is only reported.
    try {
        py::object ndarray = module("numpy").attr("ndarray");
        int r = PyObject_IsInstance(result.ptr(), ndarray.ptr());
        if (r < 0) throw py::error_already_set();
        // Only one-dimensional arrays are registered, under the attribute's name. Testing r first
        // keeps ndim from being read on results that are not arrays.
        if (r && py::int_(result.attr("ndim")).cast<long>() == 1) register_column_object(result, attr);
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        dump_exception(e, "_zut_attr");
    }
    return result;
}

// Outer layer over zut_attr_inner that turns its remaining failures into a read on a substitute.
// With ZUT_RECOVER_EXCEPTION on but ZUT_ATTR_CONV off, a missing attribute skips the conversions
// and is answered here.
py::object zut_attr(py::object value, py::object attr) {
    try {
        return zut_attr_inner(value, attr);
    } catch (py::error_already_set &e) {
        if (!is_exception(e) || !setting_true("ZUT_RECOVER_EXCEPTION")) throw;
        dump_exception(e, "zut_attr");
        return quiet_getattr(substitute(value), attr);
    }
}

// Serves only the attribute "str" on values that have astype. For a pandas Series of integers,
// .str fails, but the Series returned by astype(str) has a working .str, which zut_attr_conv then
// reads.
py::object type_conv_str_str(py::object val, py::object attr) {
    if (PyUnicode_Check(attr.ptr()) && attr.cast<std::string>() == "str" && zc::has_attr(val, "astype"))
        return val.attr("astype")(module("builtins").attr("str"));
    PyErr_SetNone(PyExc_AttributeError);
    throw py::error_already_set();
}

}  // namespace
}  // namespace hk

namespace {
using namespace hk;

// Accepts any value and ignores the attribute, so it is registered after the more specific
// conversion.
py::object type_conv_any_str(py::handle val, py::handle) { return py::str(val); }

// The members of a list or set are appended one by one; anything else, a tuple included, is
// appended as a single conversion. New entries go to the end and are therefore tried after those
// already present.
void add_type_conversion(py::handle ts) {
    py::object conversions = g("_type_conversions");
    if (PyList_Check(ts.ptr()) || PySet_Check(ts.ptr())) {
        for (py::handle t : ts) conversions.attr("append")(t);
    } else {
        conversions.attr("append")(ts);
    }
}
}  // namespace

void register_access_hooks(py::module_ &m) {
    native.def(m, "zut_binop", {"op", "left", "right"}, &zut_binop);
    native.def(m, "zut_unaryop", {"op", "operand"}, &zut_unaryop);
    native.def(m, "zut_getitem", {"value", "key", "key2=None"}, &zut_getitem);
    native.def(m, "_type_conv_str_str", {"val", "attr"}, &type_conv_str_str);
    native.def(m, "_type_conv_any_str", {"val", "attr"}, &type_conv_any_str);
    // The two conversions must be defined on the module before this point, since the list takes
    // the Python function objects from it. Their order here is the order in which they are tried.
    py::list conversions;
    conversions.append(m.attr("_type_conv_str_str"));
    conversions.append(m.attr("_type_conv_any_str"));
    m.attr("_type_conversions") = conversions;
    native.def(m, "add_type_conversion", {"ts", "/"}, &add_type_conversion);
    native.def(m, "_zut_attr_conv", {"value", "attr"}, &zut_attr_conv);
    native.def(m, "_zut_attr", {"value", "attr"}, &zut_attr_inner);
    native.def(m, "zut_attr", {"value", "attr"}, &zut_attr);
}

}  // namespace tape
