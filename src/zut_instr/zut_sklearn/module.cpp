// zut_sklearn: records model training -- train_test_split and the fit,
// transform and fit_transform methods of learner classes, found by module-name
// prefix in the modules loaded now and in those imported later.
#include <vector>

#include "zut_core.hpp"

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;

py::object global(const char *name) { return zc::global(g_dict, name); }

py::object steal(PyObject *o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

bool truthy(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool inspect_test(const char *test, py::handle obj) { return truthy(global("inspect").attr(test)(obj)); }

// ---- discovery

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

    // Starts the walk of `obj`: false when it was walked before.
    bool enter(Level &level) {
        if (PySequence_Contains(history.ptr(), level.obj.ptr()) == 1) return false;
        if (PyErr_Occurred()) throw py::error_already_set();
        history.attr("add")(level.obj);  // marked before anything of it is read
        py::object ns = level.obj.attr("__dict__");
        level.entries = steal(PyObject_GetIter(ns.attr("items")().ptr()));
        return true;
    }

    // The pair for method name `fname` of the current entry, if it passes the three tests.
    py::object pair(const Level &level, py::handle fname) {
        if (!inspect_test("isclass", level.mobj)) return py::object();
        if (!PyUnicode_Check(fname.ptr())) throw py::type_error("hasattr(): attribute name must be string");
        if (!PyObject_HasAttr(level.mobj.ptr(), fname.ptr())) return py::object();  // any failure counts as absence
        if (!inspect_test("isfunction", steal(PyObject_GetAttr(level.mobj.ptr(), fname.ptr())))) return py::object();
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
                while (PyObject *fname = PyIter_Next(level.fnames.ptr())) {
                    py::object name = py::reinterpret_steal<py::object>(fname);
                    py::object p = pair(level, name);
                    if (p) return p;
                }
                if (PyErr_Occurred()) throw py::error_already_set();
                level.fnames = py::object();
                py::object mobj = level.mobj;
                if (inspect_test("ismodule", mobj) || inspect_test("isclass", mobj)) {
                    stack.push_back(Level{mobj, py::object(), py::object(), py::object()});
                    continue;
                }
            }
            PyObject *item = PyIter_Next(level.entries.ptr());
            if (!item) {
                if (PyErr_Occurred()) throw py::error_already_set();
                stack.pop_back();
                continue;
            }
            py::object entry = py::reinterpret_steal<py::object>(item);
            py::object name = entry[py::int_(0)];
            if (truthy(name.attr("startswith")("_"))) continue;  // private names are not walked
            level.mobj = entry[py::int_(1)];
            level.fnames = steal(PyObject_GetIter(fnames.ptr()));
        }
        return py::object();
    }
};

py::object find_func(py::object obj, py::object fnames, py::object history) {
    if (history.is_none()) history = py::set();
    auto walk = std::make_shared<Walk>();
    walk->fnames = fnames;
    walk->history = history;
    walk->stack.push_back(Walk::Level{obj, py::object(), py::object(), py::object()});
    return zc::lazy_iter([walk]() { return walk->next(); });
}

// ---- wrapping and targets

void wrap_fit(py::object module) {
    py::list names;
    for (const char *n : {"fit", "transform", "fit_transform"}) names.append(py::str(n));
    py::object pairs = global("find_func")(module, names, global("_hooked_modules"));
    for (auto pair : pairs) {
        py::object klass = pair[py::int_(0)], fname = pair[py::int_(1)];
        py::object wrap_pd_call = global("zut_pandas").attr("wrap_pd_call");
        if (fname.equal(py::str("fit")) || fname.equal(py::str("transform")))
            wrap_pd_call(klass, fname);
        else
            wrap_pd_call(klass, fname, py::arg("depth") = 0);
    }
}

py::object import_action(py::object m) {
    py::object prefixes = global("_prefix_list");
    for (auto prefix : prefixes)
        if (truthy(m.attr("__name__").attr("startswith")(prefix))) global("wrap_fit")(m);
    return m;
}

void add_fit_targets(py::object prefix_list) {
    py::dict snapshot(global("sys").attr("modules"));
    for (auto item : snapshot) {
        py::handle name = item.first, mod = item.second;
        for (auto prefix : prefix_list) {
            try {
                if (truthy(name.attr("startswith")(prefix))) global("wrap_fit")(mod);
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_NameError)) throw;
            }
        }
    }
}

// `from <package> import <member>`: the attribute, else the submodule of that
// name; a member that is neither raises ImportError as the statement does.
py::object from_import(py::object package, const std::string &package_name, const char *member) {
    if (py::hasattr(package, member)) return package.attr(member);
    std::string full = package_name + "." + member;
    try {
        return zc::import(full.c_str());
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        py::object missing = zc::getattr_or_none(e.value(), "name");
        if (missing.is_none() || !missing.equal(py::str(full))) throw;
    }
    if (py::hasattr(package, member)) return package.attr(member);
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", member, package_name.c_str());
    throw py::error_already_set();
}

}  // namespace

ZUT_MODULE(zut_sklearn, m) {
    g_dict = m.attr("__dict__").ptr();
    m.attr("tape") = zc::import_sibling("tape");
    m.attr("zut_config") = zc::import_sibling("zut_config");
    m.attr("zut_pandas") = zc::import_sibling("zut_pandas");
    m.attr("zut_import") = zc::import_sibling("zut_import");
    for (const char *name : {"inspect", "types", "sys"}) m.attr(name) = zc::import(name);

    try {
        m.attr("sklearn") = zc::import("sklearn");
        m.attr("model_selection") = from_import(m.attr("sklearn"), "sklearn", "model_selection");
        m.attr("zut_pandas").attr("wrap_pd_call")(m.attr("model_selection"), "train_test_split",
                                                  py::arg("multi_retvals") = true);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
    }

    m.def("find_func", &find_func, py::arg("obj"), py::arg("fnames"), py::arg("history") = py::none());
    m.attr("_hooked_modules") = py::set();
    m.def("wrap_fit", &wrap_fit, py::arg("module"), py::pos_only());
    py::list prefixes;
    for (const char *p : {"sklearn", "pyspark", "tensorflow", "keras", "xgboost", "lightgbm", "pytorch"})
        prefixes.append(py::str(p));
    m.attr("_prefix_list") = prefixes;
    m.def("zut_sklearn_import_action", &import_action, py::arg("m"), py::pos_only());
    m.attr("zut_import").attr("add_action")(m.attr("zut_sklearn_import_action"));
    m.def("add_fit_targets", &add_fit_targets, py::arg("prefix_list"), py::pos_only());
    m.attr("add_fit_targets")(prefixes);
}
