// zut_tracking: incremental interpretation of a Tracking object's trace into
// its one Env (make_env) and the current Env (get_env).
//
// `exec_index` counts the records interpreted so far.  A Trace tells how many
// records were ever pushed into it (`pushed`); once a bounded trace drops its
// oldest records that count keeps growing while the length stays, so the
// records not seen yet are the newest pushed - exec_index that the trace still
// holds.  For an unbounded Trace, and for a plain list of records (which has
// no such count), that is the same as the records from position exec_index on.
#include <iterator>
#include <string>

#include "api.hpp"
#include "record/schema.hpp"

namespace ztrack {
namespace api {
namespace {

// How many records ever reached `trace`: its `pushed` count when it keeps an
// integer one, else (and never less than) its length `held`.
Py_ssize_t records_seen_by(py::handle trace, Py_ssize_t held) {
    py::object count = zc::getattr_or_none(trace, "pushed");
    if (!PyLong_Check(count.ptr())) return held;
    Py_ssize_t n = PyLong_AsSsize_t(count.ptr());
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n > held ? n : held;
}

Py_ssize_t length(py::handle o) {
    Py_ssize_t n = PyObject_Size(o.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

Py_ssize_t as_index(py::handle o) {
    Py_ssize_t n = PyNumber_AsSsize_t(o.ptr(), PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n;
}

// The object's trace, once it is known to be a sequence of records (a Trace,
// a list): a text, bytes or a value that is no sequence at all is refused
// before its letters or elements are read as records.
py::object trace_of(py::handle self) {
    py::object trace = attr_of(self, "trace");
    PyObject *t = trace.ptr();
    if (PySequence_Check(t) && !PyUnicode_Check(t) && !PyBytes_Check(t) && !PyByteArray_Check(t)) return trace;
    PyErr_Format(PyExc_TypeError, "the trace of a Tracking must be a Trace or a list of trace records, not %.200s",
                 Py_TYPE(t)->tp_name);
    throw py::error_already_set();
}

namespace schema = zc::record;

// The record kinds, in the order the messages list them.
constexpr schema::Kind kListed[] = {schema::Kind::meta, schema::Kind::line, schema::Kind::ini,
                                    schema::Kind::get,  schema::Kind::set,  schema::Kind::call};

// The kind whose name `kind` (a str) holds, or null when it holds none.
const schema::KindInfo *kind_of(PyObject *kind) {
    static schema::KindInfo infos[std::size(kListed)];
    static PyObject *names[std::size(kListed)];
    if (!names[0])
        for (size_t k = 0; k < std::size(kListed); ++k) {
            infos[k] = schema::info(kListed[k]);
            names[k] = zc::interned(infos[k].name);
        }
    for (size_t k = 0; k < std::size(kListed); ++k)
        if (kind == names[k]) return &infos[k];
    for (size_t k = 0; k < std::size(kListed); ++k)
        if (_PyUnicode_EqualToASCIIString(kind, infos[k].name)) return &infos[k];
    return nullptr;
}

// "['call', func, icols, ocols, iobjs, oobjs, frames, pc]": the shape of a record of a kind.
std::string shape_of(const schema::KindInfo &ki) {
    std::string out = std::string("['") + ki.name + "'";
    for (Py_ssize_t f = 0; f < ki.nfields; ++f) out += std::string(", ") + ki.fields[f];
    return out + "]";
}

[[noreturn]] void unknown_kind(Py_ssize_t i, PyObject *kind) {
    std::string kinds;
    for (schema::Kind k : kListed) kinds += std::string(kinds.empty() ? "'" : ", '") + schema::kind_name(k) + "'";
    PyErr_Format(PyExc_ValueError, "record %zd of the trace is of kind %.200R; a trace record's kind is one of %s",
                 i, kind, kinds.c_str());
    throw py::error_already_set();
}

[[noreturn]] void wrong_length(Py_ssize_t i, const schema::KindInfo &ki, Py_ssize_t n) {
    PyErr_Format(PyExc_ValueError, "record %zd of the trace is a '%s' record of %zd element%s; a '%s' record has %zd: %s",
                 i, ki.name, n, n == 1 ? "" : "s", ki.name, ki.nfields + 1, shape_of(ki).c_str());
    throw py::error_already_set();
}

// Checks `records` (the trace's records from position `first` on) before any
// of them is interpreted.  At the first one that is no record, raises
// TypeError naming the trace and what it must hold; at the first record of a
// kind no record has, or of a length its kind does not have, raises
// ValueError naming the record's position, its kind and the kind's shape.
void check_records(py::handle records, Py_ssize_t first) {
    py::object it = iter_of(records);
    Py_ssize_t i = first;
    for (py::object r = next_of(it); r; r = next_of(it), ++i) {
        PyObject *rec = r.ptr();
        bool sequence = PyList_Check(rec) || PyTuple_Check(rec);
        // The stored size: a subclass's own __len__ neither runs nor decides.
        Py_ssize_t n = sequence ? PySequence_Fast_GET_SIZE(rec) : 0;
        PyObject *kind = n > 0 ? (PyList_Check(rec) ? PyList_GET_ITEM(rec, 0) : PyTuple_GET_ITEM(rec, 0)) : nullptr;
        if (kind && PyUnicode_Check(kind)) {
            const schema::KindInfo *ki = kind_of(kind);
            if (!ki) unknown_kind(i, kind);
            if (n != ki->nfields + 1) wrong_length(i, *ki, n);
            continue;
        }
        const char *what = !sequence ? "is of type " : !kind ? "is an empty " : "begins with a value of type ";
        PyTypeObject *type = kind ? Py_TYPE(kind) : Py_TYPE(rec);
        PyErr_Format(PyExc_TypeError,
                     "the trace of a Tracking must hold trace records, lists that begin with their kind "
                     "(such as ['line', 3, 0]); record %zd of the trace %s%.200s",
                     i, what, type->tp_name);
        throw py::error_already_set();
    }
}

}  // namespace

py::object make_env(py::handle self, py::handle transitive, py::handle resolve_object, py::handle only_column_expr) {
    py::object trace = trace_of(self);
    py::object env = attr_of(self, "env");
    // Measured once, before the run: a record that arrived during it is left
    // for the next run.
    Py_ssize_t held = length(trace);
    Py_ssize_t seen = records_seen_by(trace, held);
    Py_ssize_t done = as_index(attr_of(self, "exec_index"));
    Py_ssize_t fresh = seen - done;
    Py_ssize_t from = fresh <= 0 ? held : (fresh >= held ? 0 : held - fresh);
    py::object records = getitem(trace, steal(PySlice_New(py::int_(from).ptr(), py::int_(held).ptr(), nullptr)));
    check_records(records, from);

    py::object interp = attr_of(global("dep"), "TraceInterpreter")(
        py::arg("transitive") = transitive, py::arg("resolve_object") = resolve_object,
        py::arg("allow_dangling_object") = true, py::arg("only_column_expr") = only_column_expr,
        py::arg("env") = env);
    // An existing Env is extended, also while it holds no label: its run
    // metadata (source file, lines) must reach the labels bound later.
    if (!env.is_none() && attr_of(interp, "env").ptr() != env.ptr()) interp.attr("env") = env;
    py::object result = attr_of(interp, "execute")(records);

    self.attr("env") = result;
    self.attr("exec_index") = py::int_(seen);
    self.attr("resolve_object") = resolve_object;
    return attr_of(self, "env");
}

py::object get_env(py::handle self) {
    py::object exec_index = attr_of(self, "exec_index");
    py::object trace = trace_of(self);
    py::object env = attr_of(self, "env");
    // Nothing recorded and nothing interpreted yet still gives an Env (an
    // empty one), never None.
    if (!env.is_none() && equal(exec_index, py::int_(records_seen_by(trace, length(trace))))) return env;
    return attr_of(self, "make_env")();
}

}  // namespace api
}  // namespace ztrack
