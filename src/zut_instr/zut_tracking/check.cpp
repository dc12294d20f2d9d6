// zut_tracking: the check of a trace's records, made by every answer that
// reads records (interpretation, the column and parameter queries) before it
// reads any of them.
//
// A record is a list or a tuple whose first element is its kind, a kind the
// interpreter of the run has an action for.  A record of a kind the recording
// side writes has that kind's length, and fields of the types their readers
// take: column names where columns are read, mappings where arguments are,
// encoded objects with the keys their labels are made of, integers for line
// numbers (of 64 bits at most, as their readers hold them) and record
// counters.  A kind that the interpreter adds of its own
// is left to its action.  The first fault found is raised, naming the
// record's position and, below it, the field (as the kind's shape names it),
// the item or entry of the field, and the key of an encoded object.
#include <cstring>
#include <iterator>
#include <string>

#include "api.hpp"
#include "record/schema.hpp"

namespace ztrack {
namespace api {

namespace schema = zc::record;

namespace {

// The label functions of the dependency module, as the start-up found them:
// while one is rebound, the values it labels are its own business.
zc::Overridable g_objlabel, g_oplabel, g_collabel;

bool is_own(const zc::Overridable &f) {
    try {
        return !f.rebound();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;  // the name is gone: nothing of ours reads it
    }
}

// The record kinds, in the order the messages list them.
constexpr schema::Kind kListed[] = {schema::Kind::meta, schema::Kind::line, schema::Kind::ini,
                                    schema::Kind::get,  schema::Kind::set,  schema::Kind::call};
constexpr size_t kNumKinds = std::size(kListed);

// The listed kind whose name `kind` (a str) holds, or -1.
int kind_index(PyObject *kind) {
    static PyObject *names[kNumKinds];
    if (!names[0])
        for (size_t k = 0; k < kNumKinds; ++k) names[k] = zc::interned(schema::kind_name(kListed[k]));
    for (size_t k = 0; k < kNumKinds; ++k)
        if (kind == names[k]) return static_cast<int>(k);
    for (size_t k = 0; k < kNumKinds; ++k)
        if (_PyUnicode_EqualToASCIIString(kind, schema::kind_name(kListed[k]))) return static_cast<int>(k);
    return -1;
}

// "['call', func, icols, ocols, iobjs, oobjs, frames, pc]": the shape of a record of a kind.
std::string shape_of(const schema::KindInfo &ki) {
    std::string out = std::string("['") + ki.name + "'";
    for (Py_ssize_t f = 0; f < ki.nfields; ++f) out += std::string(", ") + ki.fields[f];
    return out + "]";
}

// What a field (or an item or entry of one) holds.
enum class Want { metadata, lineno, counter, column, columns, column_map, object, objects, object_map, func, frames };

Want field_want(schema::Kind k, Py_ssize_t pos) {
    using namespace schema;
    switch (k) {
        case Kind::meta: return pos == meta::metadata ? Want::metadata : Want::counter;
        case Kind::line: return pos == line::lineno ? Want::lineno : Want::counter;
        case Kind::ini: return pos == ini::cnames ? Want::columns : pos == ini::tblobj ? Want::object : Want::counter;
        case Kind::get:
        case Kind::set: return pos == access::cname ? Want::column : pos == access::pc ? Want::counter : Want::object;
        case Kind::call: break;
    }
    switch (pos) {
        case call::func: return Want::func;
        case call::icols: return Want::column_map;
        case call::ocols: return Want::columns;
        case call::iobjs: return Want::object_map;
        case call::oobjs: return Want::objects;
        case call::frames: return Want::frames;
        default: return Want::counter;
    }
}

// The end of a message: what the place must hold.
const char *expected(Want w) {
    switch (w) {
        case Want::metadata: return "it must be a mapping (a dict) of run metadata";
        case Want::lineno: return "it must be a line number (an int)";
        case Want::counter: return "it must be the record counter (an int)";
        case Want::column: return "it must be a column name (a text, a number or a tuple)";
        case Want::columns: return "it must be a list of column names";
        case Want::column_map: return "it must be a mapping (a dict) from argument names to column names";
        case Want::object: return "it must be an encoded object, a dict with 'type', 'repr' and 'id'";
        case Want::objects: return "it must be a list of encoded objects";
        case Want::object_map: return "it must be a mapping (a dict) from argument names to encoded objects";
        case Want::func: return "it must be the name of the function (a text)";
        case Want::frames: return "it must be None or a list of frame texts";
    }
    return "";
}

// "a" or "an", as the word `name` begins.
const char *article(const char *name) { return *name && std::strchr("aeiouAEIOU", *name) ? "an" : "a"; }

// "a dict", "an int", "None": what a value is, for a message.
std::string what_is(PyObject *v) {
    if (v == Py_None) return "None";
    const char *name = Py_TYPE(v)->tp_name;
    return std::string(article(name)) + " " + name;
}

bool is_text(PyObject *v) { return PyUnicode_Check(v); }
bool is_list(PyObject *v) { return PyList_Check(v) || PyTuple_Check(v); }
bool is_int(PyObject *v) { return PyLong_Check(v) || (!PyFloat_Check(v) && PyIndex_Check(v)); }

// Whether an int (or a value with __index__) fits in a signed 64-bit number,
// as the readers of line numbers hold it.
bool fits_64_bits(PyObject *v) {
    py::object n = steal(PyNumber_Index(v));
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0;
}

// A mapping as the readers take one: a dict, or another object with items()
// and item access that is no sequence of the builtin kinds.
bool is_mapping(PyObject *v) {
    if (PyDict_Check(v)) return true;
    if (is_list(v) || is_text(v) || PyBytes_Check(v) || PyAnySet_Check(v)) return false;
    return PyMapping_Check(v) && zc::has_attr(v, "items");
}

// The value under `key` of a mapping, or null when it has none.
py::object entry_of(PyObject *mapping, PyObject *key) {
    if (PyDict_CheckExact(mapping)) {
        PyObject *v = PyDict_GetItemWithError(mapping, key);
        if (!v && PyErr_Occurred()) throw py::error_already_set();
        return v ? zc::borrow(v) : py::object();
    }
    int has = PySequence_Contains(mapping, key);
    if (has < 0) throw py::error_already_set();
    return has ? getitem(mapping, key) : py::object();
}

template <class F>
void for_items(PyObject *list, F &&f) {
    // The size is read at each step: nothing here changes the list, but the
    // items' own code might.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list); ++i) {
        py::object item = zc::borrow(PySequence_Fast_GET_ITEM(list, i));
        f(i, item.ptr());
    }
}

// Where in a record a value stands: "field 'iobjs'", "entry 'x' of field
// 'iobjs'", "the 'id' of entry 'x' of field 'iobjs'".
struct Place {
    Py_ssize_t position;  // of the record in the trace
    const schema::KindInfo *kind;
    const char *field;
    std::string below;          // "item 0 of " / "entry 'x' of ", or empty
    const char *key = nullptr;  // of an encoded object, or null

    std::string text() const {
        std::string out;
        if (key) out += std::string("the '") + key + "' of ";
        return out + below + "field '" + field + "' of " + article(kind->name) + " '" + kind->name + "' record";
    }
    [[noreturn]] void fail(PyObject *type, const std::string &problem, const char *wanted) const {
        PyErr_Format(type, "record %zd of the trace: %s %s; %s", position, text().c_str(), problem.c_str(), wanted);
        throw py::error_already_set();
    }
    [[noreturn]] void wrong_type(PyObject *value, const char *wanted) const {
        fail(PyExc_TypeError, "is " + what_is(value), wanted);
    }
    // The same place, one step down.
    Place item(Py_ssize_t i) const {
        Place p = *this;
        p.below = "item " + std::to_string(i) + " of " + below;
        return p;
    }
    Place entry(PyObject *k) const {
        Place p = *this;
        p.below = "entry " + py::str(steal(PyObject_Repr(k))).cast<std::string>() + " of " + below;
        return p;
    }
    Place under(const char *k) const {
        Place p = *this;
        p.key = k;
        return p;
    }
};

// Whether the interpreter has an action for `kind` (a value that cannot be a
// key of its table has none).  An interpreter without a table has the
// actions of the listed kinds.
bool has_action(const RecordCheck &c, PyObject *kind) {
    if (c.actions.is_none()) return PyUnicode_Check(kind) && kind_index(kind) >= 0;
    int in = PySequence_Contains(c.actions.ptr(), kind);
    if (in < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    return in == 1;
}

// "'meta', 'line', ...": the kinds the interpreter has actions for, the
// listed ones first, in the order of the listing, then its own ones.
std::string kinds_text(const RecordCheck &c) {
    std::string out;
    auto add = [&](const std::string &k) { out += (out.empty() ? "" : ", ") + k; };
    for (schema::Kind k : kListed) {
        py::str name(schema::kind_name(k));
        if (has_action(c, name.ptr())) add(std::string("'") + schema::kind_name(k) + "'");
    }
    if (c.actions.is_none()) return out;
    py::object it = iter_of(c.actions);
    for (py::object k = next_of(it); k; k = next_of(it)) {
        if (PyUnicode_Check(k.ptr()) && kind_index(k.ptr()) >= 0) continue;
        add(py::str(steal(PyObject_Repr(k.ptr()))).cast<std::string>());
    }
    return out;
}

// The key an encoded object of type `type` (a text) must hold, as its label
// is made of it: 'repr' for a constant or a file, 'id' for a table or any
// other object.  A type that is both a table and a file has its label chosen
// by the table's test: then neither is required.
enum class LabelKey { none, repr, id };

LabelKey label_key(RecordCheck &c, PyObject *type) {
    if (PyObject *known = PyDict_GetItemWithError(c.rules.ptr(), type))
        return static_cast<LabelKey>(PyLong_AsLong(known));
    if (PyErr_Occurred()) throw py::error_already_set();
    auto in = [&](size_t table) {
        py::object t = c.tables[table];
        if (t.is_none()) return false;
        int r = PySequence_Contains(t.ptr(), type);
        if (r < 0) throw py::error_already_set();
        return r == 1;
    };
    bool constant = in(0), file = in(1), table = in(2);
    LabelKey key = constant || (file && !table) ? LabelKey::repr : file ? LabelKey::none : LabelKey::id;
    setitem(c.rules, zc::borrow(type), py::int_(static_cast<int>(key)));
    return key;
}

void check_object(RecordCheck &c, PyObject *v, const Place &at) {
    if (!c.own_objects) return;  // a rebound objlabel reads what it reads
    if (!is_mapping(v)) at.wrong_type(v, expected(Want::object));
    auto missing = [&](const char *key) {
        at.fail(PyExc_ValueError, std::string("has no '") + key + "'", expected(Want::object));
    };
    py::object type = entry_of(v, zc::interned(schema::obj::type));
    if (!type) missing(schema::obj::type);
    if (!is_text(type.ptr()))
        at.under(schema::obj::type).wrong_type(type.ptr(), "it must be the text of a type, such as \"<class 'int'>\"");
    LabelKey key = label_key(c, type.ptr());
    if (key == LabelKey::repr && !entry_of(v, zc::interned(schema::obj::repr))) missing(schema::obj::repr);
    if (key == LabelKey::id) {
        py::object id = entry_of(v, zc::interned(schema::obj::id));
        if (!id) missing(schema::obj::id);
        if (!is_int(id.ptr()) && !is_text(id.ptr()))
            at.under(schema::obj::id).wrong_type(id.ptr(), "it must be the id of the object (an int)");
    }
    // What the table information and the table test read.
    py::object columns = entry_of(v, zc::interned(schema::obj::columns));
    if (columns && !is_list(columns.ptr()) && !is_text(columns.ptr()))
        at.under(schema::obj::columns).wrong_type(columns.ptr(), expected(Want::columns));
    py::object shape = entry_of(v, zc::interned(schema::obj::shape));
    if (shape && !is_list(shape.ptr()) && !is_text(shape.ptr()))
        at.under(schema::obj::shape).wrong_type(shape.ptr(), "it must be a list of sizes");
}

// A column name is any label a frame may have (a text, a number, a tuple,
// None); never a mapping or a set, which no frame can have as a label.
void check_column(const RecordCheck &c, PyObject *v, const Place &at) {
    if (c.own_columns && (PyDict_Check(v) || PyAnySet_Check(v))) at.wrong_type(v, expected(Want::column));
}

void check_value(RecordCheck &c, PyObject *v, Want w, const Place &at) {
    switch (w) {
        case Want::counter:
            if (!is_int(v)) at.wrong_type(v, expected(w));
            return;
        case Want::lineno:
            if (!is_int(v)) at.wrong_type(v, expected(w));
            if (!fits_64_bits(v)) at.fail(PyExc_ValueError, "is " + what_is(v) + " that does not fit in 64 bits", expected(w));
            return;
        case Want::column:
            check_column(c, v, at);
            return;
        case Want::object:
            check_object(c, v, at);
            return;
        case Want::frames:
            if (v != Py_None && !is_list(v)) at.wrong_type(v, expected(w));
            return;
        case Want::func: {
            if (!c.own_funcs || is_text(v)) return;
            // A function given as an encoded object is labelled by its text.
            py::object text = is_mapping(v) ? entry_of(v, zc::interned(schema::obj::repr)) : py::object();
            if (!text || !is_text(text.ptr())) at.wrong_type(v, expected(w));
            return;
        }
        case Want::metadata:
            if (is_mapping(v)) return;
            // or pairs of a key and a value, as dict.update takes them
            if (!is_list(v)) at.wrong_type(v, expected(w));
            for_items(v, [&](Py_ssize_t i, PyObject *pair) {
                if (!is_list(pair) || PySequence_Fast_GET_SIZE(pair) != 2)
                    at.item(i).wrong_type(pair, "it must be a pair of a key and a value");
            });
            return;
        case Want::columns:
        case Want::objects:
            if (!is_list(v)) at.wrong_type(v, expected(w));
            for_items(v, [&](Py_ssize_t i, PyObject *item) {
                check_value(c, item, w == Want::columns ? Want::column : Want::object, at.item(i));
            });
            return;
        case Want::column_map:
        case Want::object_map:
            if (!is_mapping(v)) at.wrong_type(v, expected(w));
            zc::for_each_item(v, [&](PyObject *k, PyObject *item) {
                check_value(c, item, w == Want::column_map ? Want::column : Want::object, at.entry(k));
            });
            return;
    }
}

}  // namespace

void RecordCheck::keep_label_functions(py::handle dependency) {
    PyObject *dict = PyModule_GetDict(dependency.ptr());
    if (!dict) throw py::error_already_set();
    g_objlabel.keep(dict, "objlabel");
    g_oplabel.keep(dict, "oplabel");
    g_collabel.keep(dict, "collabel");
}

RecordCheck::RecordCheck(py::handle interpreter) {
    actions = zc::getattr_or_none(interpreter, "actions");
    py::object dependency = zc::import_sibling("dependency");
    for (const char *name : {"CONST_TYPES", "FILE_TYPES", "TABLE_TYPES"}) tables.append(zc::getattr_or_none(dependency, name));
    own_objects = is_own(g_objlabel);
    own_funcs = is_own(g_oplabel);
    own_columns = is_own(g_collabel);
}

int RecordCheck::traverse(visitproc visit, void *arg) const { return zc::visit_all(visit, arg, actions, tables, rules); }

void RecordCheck::check(py::handle record, Py_ssize_t position) {
    PyObject *rec = record.ptr();
    bool sequence = is_list(rec);
    // The stored size: a subclass's own __len__ neither runs nor decides.
    Py_ssize_t n = sequence ? PySequence_Fast_GET_SIZE(rec) : 0;
    PyObject *kind = n > 0 ? PySequence_Fast_GET_ITEM(rec, 0) : nullptr;
    // Held from here on: the kind's own __hash__/__eq__ (the action lookup) and
    // the reads of the fields may make the record let go of it.
    py::object held = zc::borrow(kind);
    if (!kind || (!PyUnicode_Check(kind) && !has_action(*this, kind))) {
        const char *what = !sequence ? "is of type " : !kind ? "is an empty " : "begins with a value of type ";
        PyTypeObject *type = kind ? Py_TYPE(kind) : Py_TYPE(rec);
        PyErr_Format(PyExc_TypeError,
                     "the trace of a Tracking must hold trace records, lists that begin with their kind "
                     "(such as ['line', 3, 0]); record %zd of the trace %s%.200s",
                     position, what, type->tp_name);
        throw py::error_already_set();
    }
    if (!has_action(*this, kind)) {
        PyErr_Format(PyExc_ValueError, "record %zd of the trace is of kind %.200R; a trace record's kind is one of %s",
                     position, kind, kinds_text(*this).c_str());
        throw py::error_already_set();
    }
    int k = PyUnicode_Check(kind) ? kind_index(kind) : -1;
    if (k < 0) return;  // a kind of the interpreter's own
    schema::Kind kd = kListed[k];
    schema::KindInfo ki = schema::info(kd);
    if (n != ki.nfields + 1) {
        PyErr_Format(PyExc_ValueError,
                     "record %zd of the trace is %s '%s' record of %zd element%s; %s '%s' record has %zd: %s",
                     position, article(ki.name), ki.name, n, n == 1 ? "" : "s", article(ki.name), ki.name,
                     ki.nfields + 1, shape_of(ki).c_str());
        throw py::error_already_set();
    }
    for (Py_ssize_t pos = schema::kFirstField; pos < n && pos < PySequence_Fast_GET_SIZE(rec); ++pos) {
        Place at{position, &ki, ki.fields[pos - schema::kFirstField], {}};
        py::object field = zc::borrow(PySequence_Fast_GET_ITEM(rec, pos));
        check_value(*this, field.ptr(), field_want(kd, pos), at);
    }
}

void RecordCheck::check_all(py::handle records, Py_ssize_t first) {
    py::object it = iter_of(records);
    Py_ssize_t i = first;
    for (py::object r = next_of(it); r; r = next_of(it), ++i) check(r, i);
}

py::object trace_of(py::handle self) {
    py::object trace = attr_of(self, "trace");
    PyObject *t = trace.ptr();
    if (PySequence_Check(t) && !PyUnicode_Check(t) && !PyBytes_Check(t) && !PyByteArray_Check(t)) return trace;
    PyErr_Format(PyExc_TypeError, "the trace of a Tracking must be a Trace or a list of trace records, not %.200s",
                 Py_TYPE(t)->tp_name);
    throw py::error_already_set();
}

py::object new_interpreter(py::handle self, py::handle transitive, py::handle resolve_object,
                           py::handle only_column_expr) {
    py::object env = attr_of(self, "env");
    py::object interp = attr_of(global("dep"), "TraceInterpreter")(
        py::arg("transitive") = transitive, py::arg("resolve_object") = resolve_object,
        py::arg("allow_dangling_object") = true, py::arg("only_column_expr") = only_column_expr,
        py::arg("env") = env);
    // An existing Env is extended, also while it holds no label: its run
    // metadata (source file, lines) must reach the labels bound later.
    if (!env.is_none() && attr_of(interp, "env").ptr() != env.ptr()) interp.attr("env") = env;
    return interp;
}

py::object checked_trace(py::handle self) {
    py::object trace = trace_of(self);
    py::object interp = new_interpreter(self, py::bool_(false), py::bool_(true), py::bool_(false));
    RecordCheck(interp).check_all(trace, 0);
    return trace;
}

}  // namespace api
}  // namespace ztrack
