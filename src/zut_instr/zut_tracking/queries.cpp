// zut_tracking: queries answered straight from the records of a Tracking
// object's trace: the assigned columns and the labelled inputs of chosen calls.
#include <memory>

#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

py::str kind_set() { return py::str("set"); }
py::str kind_call() { return py::str("call"); }

// The argument names of one record in ascending order.  Names that cannot be
// ordered against each other (positions beside texts) come texts first, each
// group in its own order.
py::list sorted_names(py::handle ios) {
    py::list names = py::reinterpret_steal<py::list>(steal(PySequence_List(ios.ptr())).release());
    if (PyList_Sort(names.ptr()) == 0) return names;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    py::list texts, others;
    for (auto n : names) (PyUnicode_Check(n.ptr()) ? texts : others).append(n);
    if (PyList_Sort(texts.ptr()) < 0) throw py::error_already_set();
    if (PyList_Sort(others.ptr()) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();  // unorderable among themselves: recorded order
    }
    for (auto n : others) texts.append(n);
    return texts;
}

// The steps of one get_params generator.
struct ParamWalk {
    py::object self, fname, pattern;
    py::object records;  // the walk over the trace, from the first advance on

    bool selected(py::handle name) const {
        if (!fname.is_none() && equal(name, fname)) return true;
        return !pattern.is_none() && truth(attr_of(pattern, "match")(name));
    }

    py::object next() {
        if (!records) {
            if (!pattern.is_none() && !zc::has_attr(pattern, "match"))
                pattern = attr_of(global("re"), "compile")(pattern);
            if (debug_on()) log_debug(py::str("fname=") + text_of(fname) + py::str(", pattern=") + text_of(pattern));
            records = iter_of(attr_of(self, "trace"));
        }
        for (py::object rec = next_of(records); rec; rec = next_of(records)) {
            if (!equal(getitem(rec, 0), kind_call())) continue;
            if (debug_on()) log_debug(py::str("i=") + text_of(rec));
            if (!selected(getitem(rec, 1))) continue;
            py::object ios = getitem(rec, 4);
            py::object objlabel = attr_of(global("dep"), "objlabel");
            py::dict out;
            for (auto name : sorted_names(ios)) {
                py::object enc = getitem(ios, name);
                setitem(out, name, py::make_tuple(enc, objlabel(enc)));
            }
            return std::move(out);
        }
        return py::object();
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, self, fname, pattern, records); }
};

}  // namespace

py::object get_columns(py::handle self) {
    py::object labels = steal(PySet_New(nullptr));
    py::object it = iter_of(attr_of(self, "trace"));
    py::str prefix("column:");
    for (py::object rec = next_of(it); rec; rec = next_of(it)) {
        if (!equal(getitem(rec, 0), kind_set())) continue;
        py::object label = steal(PyUnicode_Concat(prefix.ptr(), text_of(getitem(rec, 1)).ptr()));
        if (PySet_Add(labels.ptr(), label.ptr()) < 0) throw py::error_already_set();
    }
    return labels;
}

py::object get_params(py::handle self, py::handle fname, py::handle pattern) {
    return zc::lazy_iter(std::make_unique<ParamWalk>(ParamWalk{py::reinterpret_borrow<py::object>(self),
                                                               py::reinterpret_borrow<py::object>(fname),
                                                               py::reinterpret_borrow<py::object>(pattern), {}}),
                         "Tracking.get_params");
}

}  // namespace api
}  // namespace ztrack
