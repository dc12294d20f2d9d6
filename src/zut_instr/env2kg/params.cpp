// env2kg: parameter dicts (expand_param, split_pcmap) and the column targets
// of a dependency graph (extract_columns).
#include "env2kg.hpp"

namespace e2k {
namespace {

// The trace interpreter's own expansion, so that one rule holds everywhere.
py::object expand_param(py::object param) {
    return attr_of(attr_of(global("dependency"), "TraceInterpreter"), "expand_param")(param);
}

// Each value of param is read by position: item 0 stays under the same key in newparam, item 1 is
// merged into the one shared pcmap. So {"x": ("column:a", {"column:a": 7})} gives ({"x":
// "column:a"}, {"column:a": 7}). When two values map the same pcmap key, the later one wins.
py::object split_pcmap(py::object param) {
    py::dict pcmap, newparam;
    py::object it = iter_of(attr_of(param, "items")());
    for (py::object item = next_of(it); item; item = next_of(it)) {
        py::object kv[2];
        unpack(item, kv, 2);
        setitem(newparam, kv[0], getitem(kv[1], 0));
        pcmap.attr("update")(getitem(kv[1], 1));
    }
    return py::make_tuple(newparam, pcmap);
}

// Only the second element of each edge is tested, and the set folds repeats. Edges ending in
// "column:y", "column:x" and "column:y" give ["column:x", "column:y"], with the prefix kept.
py::object extract_columns(py::object d) {
    py::object cols = steal(PySet_New(nullptr));
    py::str prefix("column:");
    py::object it = iter_of(attr_of(d, "edges")());
    for (py::object edge = next_of(it); edge; edge = next_of(it)) {
        py::object dst = getitem(edge, 1);
        if (truth(attr_of(dst, "startswith")(prefix)) && PySet_Add(cols.ptr(), dst.ptr()) < 0)
            throw py::error_already_set();
    }
    // release() passes on the new reference from PySequence_List, so the list is neither leaked
    // nor counted twice.
    py::list out = py::reinterpret_steal<py::list>(steal(PySequence_List(cols.ptr())).release());
    out.attr("sort")();
    return std::move(out);
}

}  // namespace

void bind_params_head(py::module_ &m) {
    native.def(m, "expand_param", {"param"}, &expand_param);
    native.def(m, "split_pcmap", {"param"}, &split_pcmap);
}

void bind_params_tail(py::module_ &m) {
    native.def(m, "extract_columns", {"d"}, &extract_columns);
}

}  // namespace e2k
