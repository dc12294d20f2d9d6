// Record writers (see writers.hpp).
#include "record/writers.hpp"

#include "record/encode.hpp"
#include "record/guard.hpp"
#include "record/json.hpp"
#include "record/keep.hpp"
#include "record/rebindable.hpp"
#include "record/schema.hpp"
#include "record/trace.hpp"

namespace zc {
namespace record {

namespace {

PyObject *kind_text(Kind k) {
    // One interned text per kind, made at its first use and kept for the process.
    static PyObject *texts[6] = {};
    PyObject *&t = texts[static_cast<int>(k)];
    if (!t) t = interned(kind_name(k));
    return t;
}

// Builds [kind, fields..., pc] and dumps it; `fields` are the record's fields
// from position 1 up to the counter, in schema order.
void emit(Kind kind, std::initializer_list<py::handle> fields) {
    Py_ssize_t size = static_cast<Py_ssize_t>(fields.size()) + 2;
    py::object rec = steal(PyList_New(size));
    PyObject *k = kind_text(kind);
    Py_INCREF(k);
    PyList_SET_ITEM(rec.ptr(), kKindPos, k);
    Py_ssize_t i = kFirstField;
    for (py::handle h : fields) {
        PyObject *v = h ? h.ptr() : Py_None;
        Py_INCREF(v);
        PyList_SET_ITEM(rec.ptr(), i++, v);
    }
    PyList_SET_ITEM(rec.ptr(), i, pc().release().ptr());
    dump(rec);
}

template <class F>
void for_each(PyObject *iterable, F &&f) {
    if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)) {
        py::object seq = py::reinterpret_borrow<py::object>(iterable);
        // The sequence may change while encoding runs code: read each item by index.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(iterable); ++i) {
            py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(iterable, i));
            f(item.ptr());
        }
        return;
    }
    py::object it = iter_of(iterable);
    while (py::object item = next_of(it)) f(item.ptr());
}

// The stack listing of call records under ZUT_DEBUG: "function@file:line",
// innermost first.
py::object frames() {
    static PyObject *k_debug = interned("ZUT_DEBUG");
    if (!setting_true(k_debug)) return py::none();
    py::object stack = steal(PyObject_CallMethod(global("inspect"), "stack", "i", 0));
    py::object out = steal(PyList_New(0));
    for_each(stack.ptr(), [&](PyObject *entry) {
        py::object fn = attr_of(entry, "function"), file = attr_of(entry, "filename"), line = attr_of(entry, "lineno");
        py::object text = steal(PyUnicode_FromFormat("%S@%S:%S", fn.ptr(), file.ptr(), line.ptr()));
        if (PyList_Append(out.ptr(), text.ptr()) < 0) throw py::error_already_set();
    });
    return out;
}

bool given(py::handle h) { return h && !h.is_none(); }

// The encoded form of an object a record takes as an input.  The object is
// kept for unique ids (keep.hpp): its id stays unique while the trace holds
// the record.  (An output is a result, kept by the registration wrapper that
// hands it to the program.)
py::object encoded_input(py::handle obj, py::handle text = py::handle()) {
    py::object enc = encobj(obj, text, true);
    keep_result(obj);
    return enc;
}

void append(PyObject *list, py::handle v) {
    if (PyList_Append(list, v.ptr()) < 0) throw py::error_already_set();
}
void put(PyObject *dict, PyObject *k, py::handle v) {
    if (PyDict_SetItem(dict, k, v.ptr()) < 0) throw py::error_already_set();
}

void write_access(Overridable &name, bool set, py::handle cname, py::handle obj, py::handle tblobj) {
    state();
    if (PyObject *f = name.rebound()) {
        py::reinterpret_borrow<py::object>(f)(cname, obj, tblobj);
        return;
    }
    write_access_own(set, cname, obj, tblobj);
}

}  // namespace

void write_meta(py::handle metadata) { emit(Kind::meta, {metadata}); }

void write_line(py::handle lineno) { emit(Kind::line, {lineno}); }

void write_ini(py::handle cnames, py::handle obj) {
    NoInstr quiet;
    py::object enc = encoded_input(obj);
    py::object names = recordable(cnames);
    emit(Kind::ini, {names, enc});
}

void write_access_own(bool set, py::handle cname, py::handle obj, py::handle tblobj) {
    NoInstr quiet;
    py::object o = encoded_input(obj);
    py::object t = encoded_input(tblobj);
    py::object name = recordable(cname);
    emit(set ? Kind::set : Kind::get, {name, o, t});
}

void write_get(py::handle cname, py::handle obj, py::handle tblobj) {
    write_access(rebindable::write_get, false, cname, obj, tblobj);
}

void write_set(py::handle cname, py::handle obj, py::handle tblobj) {
    write_access(rebindable::write_set, true, cname, obj, tblobj);
}

void write_call_own(const CallFields &f) {
    NoInstr quiet;  // nothing that encoding runs is recorded
    py::object icols = steal(PyDict_New()), ocols = steal(PyList_New(0)), iobjs = steal(PyDict_New()),
               oobjs = steal(PyList_New(0));
    if (given(f.icols))
        for_each_item(f.icols.ptr(), [&](PyObject *k, PyObject *v) { put(icols.ptr(), k, enccol(v)); });
    if (given(f.ocols)) for_each(f.ocols.ptr(), [&](PyObject *c) { append(ocols.ptr(), enccol(c)); });
    if (given(f.iobjs)) {
        py::object reprs = given(f.iobjs_repr) ? py::reinterpret_borrow<py::object>(f.iobjs_repr) : py::object();
        for_each_item(f.iobjs.ptr(), [&](PyObject *k, PyObject *v) {
            py::object text = reprs ? get_or_none(reprs, k) : py::object();
            put(iobjs.ptr(), k, encoded_input(v, text));
        });
    }
    if (given(f.oobjs))
        for_each(f.oobjs.ptr(), [&](PyObject *o) { append(oobjs.ptr(), encobj(o, py::handle(), f.use_name)); });
    py::object fr = frames();
    emit(Kind::call, {f.func, icols, ocols, iobjs, oobjs, fr});
}

void write_call(const CallFields &f) {
    state();
    if (PyObject *fn = rebindable::write_call.rebound()) {
        py::dict kw;
        const std::pair<const char *, py::handle> fields[] = {
            {"ics", f.icols}, {"ocs", f.ocols}, {"ios", f.iobjs}, {"oos", f.oobjs}, {"ios_repr", f.iobjs_repr}};
        for (auto &field : fields)
            if (field.second) kw[field.first] = field.second;
        if (!f.use_name) kw["use_name"] = false;
        py::reinterpret_borrow<py::object>(fn)(f.func, **kw);
        return;
    }
    write_call_own(f);
}

void write_call_with_argdic(const CallFields &f, py::handle argdic) {
    // The names are taken as sets first (None is not accepted), and the
    // entries are selected in argdic order, so records come out the same in
    // every run.  An empty list or tuple selects nothing; a set is taken as it is.
    auto names = [](py::handle h) -> py::object {
        PyObject *p = h ? h.ptr() : Py_None;
        if ((PyList_CheckExact(p) || PyTuple_CheckExact(p)) && PySequence_Fast_GET_SIZE(p) == 0) return py::object();
        if (Py_TYPE(p) == &PySet_Type) return py::reinterpret_borrow<py::object>(p);
        return steal(PySet_New(p));
    };
    py::object icol_names = names(f.icols), iobj_names = names(f.iobjs);
    py::object icols = steal(PyDict_New()), iobjs = steal(PyDict_New());
    if (icol_names || iobj_names) {
        auto selected = [](const py::object &set, PyObject *k) {
            if (!set) return false;
            int in = PySet_Contains(set.ptr(), k);
            if (in < 0) throw py::error_already_set();
            return in == 1;
        };
        for_each_item(argdic.ptr(), [&](PyObject *k, PyObject *v) {
            if (selected(icol_names, k)) put(icols.ptr(), k, v);
            if (selected(iobj_names, k)) put(iobjs.ptr(), k, v);
        });
    }
    CallFields g = f;
    g.icols = icols;
    g.iobjs = iobjs;
    write_call(g);
}

}  // namespace record
}  // namespace zc
