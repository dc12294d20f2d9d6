// Fit method discovery: a lazy, depth-first walk over the public names of a
// module tree that yields (class, method name) for each class whose method of
// that name is a plain function.
#include <memory>
#include <vector>

#include "sklearn.hpp"

namespace skl {

namespace {

bool inspect_test(const char *test, py::handle obj) { return zc::truth(global("inspect").attr(test)(obj)); }

// One walk over namespaces, depth first, with an explicit stack: each level
// iterates one object's namespace; an entry first yields its own pairs, then
// its namespace is walked (a module or class), then the next entry follows.
struct Walk {
    struct Level {
        py::object obj;
        py::object entries;  // iterator over the namespace's items(); null until the level has started
        py::object mobj;     // the current entry's value
        py::object fnames;   // iterator over the method names for the current entry; null when done
    };
    py::object fnames;
    py::object history;
    std::vector<Level> stack;

    int traverse(visitproc visit, void *arg) {
        if (int r = zc::visit_all(visit, arg, fnames, history)) return r;
        for (const Level &l : stack)
            if (int r = zc::visit_all(visit, arg, l.obj, l.entries, l.mobj, l.fnames)) return r;
        return 0;
    }

    // Starts the walk of `obj`: false when it was walked before.
    bool enter(Level &level) {
        if (zc::contains(history, level.obj)) return false;
        history.attr("add")(level.obj);  // marked before anything of it is read
        py::object ns = level.obj.attr("__dict__");
        level.entries = zc::iter_of(ns.attr("items")());
        return true;
    }

    // The pair for method name `fname` of the current entry, if it passes the three tests.
    py::object pair(const Level &level, py::handle fname) {
        if (!inspect_test("isclass", level.mobj)) return py::object();
        if (!PyUnicode_Check(fname.ptr())) throw py::type_error("hasattr(): attribute name must be string");
        if (!zc::has_attr(level.mobj, fname)) return py::object();  // an Exception counts as absence
        if (!inspect_test("isfunction", zc::steal(PyObject_GetAttr(level.mobj.ptr(), fname.ptr()))))
            return py::object();
        return py::make_tuple(level.mobj, fname);
    }

    py::object next() {
        while (!stack.empty()) {
            Level &level = stack.back();
            if (!level.entries) {
                if (!enter(level)) {
                    stack.pop_back();
                    continue;
                }
            }
            if (level.fnames) {
                // the remaining method names of the current entry, then its own walk
                while (py::object name = zc::next_of(level.fnames)) {
                    py::object p = pair(level, name);
                    if (p) return p;
                }
                level.fnames = py::object();
                py::object mobj = level.mobj;
                if (inspect_test("ismodule", mobj) || inspect_test("isclass", mobj)) {
                    stack.push_back(Level{mobj, py::object(), py::object(), py::object()});
                    continue;
                }
            }
            py::object entry = zc::next_of(level.entries);
            if (!entry) {
                stack.pop_back();
                continue;
            }
            py::object name = zc::getitem(entry, 0);
            if (zc::truth(name.attr("startswith")("_"))) continue;  // private names are not walked
            level.mobj = zc::getitem(entry, 1);
            level.fnames = zc::iter_of(fnames);
        }
        return py::object();
    }
};

}  // namespace

py::object find_func(py::object obj, py::object fnames, py::object history) {
    if (history.is_none()) history = py::set();
    auto walk = std::make_unique<Walk>();
    walk->fnames = fnames;
    walk->history = history;
    walk->stack.push_back(Walk::Level{obj, py::object(), py::object(), py::object()});
    return zc::lazy_iter(std::move(walk));
}

}  // namespace skl
