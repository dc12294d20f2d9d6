// zut_tracking: queries answered straight from the records of a Tracking
// object's trace: the assigned columns and the labelled inputs of chosen calls.
// Both check the records they read, as interpretation does.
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

// The steps of one get_params generator.  The records the trace holds at the
// first advance are checked then, before any is read; a record that arrives
// later, as the walk reaches it.
struct ParamWalk {
    py::object self, fname, pattern;
    py::object records;  // the walk over the trace, from the first advance on
    std::unique_ptr<RecordCheck> check;
    Py_ssize_t position = 0, checked = 0;  // of the next record; how many were checked

    bool selected(py::handle name) const {
        if (!fname.is_none() && equal(name, fname)) return true;
        return !pattern.is_none() && truth(attr_of(pattern, "match")(name));
    }

    py::object next() {
        if (!records) {
            if (!pattern.is_none() && !zc::has_attr(pattern, "match"))
                pattern = attr_of(global("re"), "compile")(pattern);
            if (debug_on()) log_debug(py::str("fname=") + text_of(fname) + py::str(", pattern=") + text_of(pattern));
            py::object trace = trace_of(self);
            check = std::make_unique<RecordCheck>(new_interpreter(self, py::bool_(false), py::bool_(true),
                                                                  py::bool_(false)));
            check->check_all(trace, 0);
            checked = PyObject_Size(trace.ptr());
            if (checked < 0) throw py::error_already_set();
            records = iter_of(trace);
        }
        for (py::object rec = next_of(records); rec; rec = next_of(records)) {
            if (position++ >= checked) check->check(rec, position - 1);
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
    int traverse(visitproc visit, void *arg) {
        if (int r = zc::visit_all(visit, arg, self, fname, pattern, records)) return r;
        return check ? check->traverse(visit, arg) : 0;
    }
};

}  // namespace

py::object get_columns(py::handle self) {
    py::object labels = steal(PySet_New(nullptr));
    py::object it = iter_of(checked_trace(self));
    py::str prefix("column:");
    for (py::object rec = next_of(it); rec; rec = next_of(it)) {
        if (!equal(getitem(rec, 0), kind_set())) continue;
        py::object label = steal(PyUnicode_Concat(prefix.ptr(), text_of(getitem(rec, 1)).ptr()));
        if (PySet_Add(labels.ptr(), label.ptr()) < 0) throw py::error_already_set();
    }
    return labels;
}

py::object get_params(py::handle self, py::handle fname, py::handle pattern) {
    auto walk = std::make_unique<ParamWalk>();
    walk->self = py::reinterpret_borrow<py::object>(self);
    walk->fname = py::reinterpret_borrow<py::object>(fname);
    walk->pattern = py::reinterpret_borrow<py::object>(pattern);
    return zc::lazy_iter(std::move(walk), "Tracking.get_params");
}

}  // namespace api
}  // namespace ztrack
