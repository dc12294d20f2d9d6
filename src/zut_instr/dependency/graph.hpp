// The dependency graph: the Dependency class (graph.cpp), its text outputs
// (graph_text.cpp) and the builders, trace reader and analyser (graph_build.cpp).
#pragma once

#include "dep.hpp"

#include <utility>
#include <vector>

namespace dep {

inline bool is_exact_set(PyObject *o) { return Py_TYPE(o) == &PySet_Type; }
// d.add(s, t, l), with `add` looked up on the graph.
inline void add_edge(py::handle d, py::handle s, py::handle t, py::handle l) {
    steal(PyObject_CallMethodObjArgs(d.ptr(), interned("add"), s.ptr(), t.ptr(), l.ptr(), nullptr));
}
// x == None / x != None with the interpreter's comparison, truth-tested.
bool eq_none(py::handle x);
// The marker held by the node test and label merge of eliminate_objects: node
// elimination recognises them and takes the direct road (with memoised searches).
PyObject *internal_marker();
// The label merge of eliminate_objects.
py::object merge_labels(py::handle l1, py::handle l2);

void bind_graph_class(py::module_ &m);     // wrap_dot_text, to_collection, Dependency
void add_text_methods(py::dict ns);        // generate_dot, print_dot, generate_json, dump_json, print_json
void bind_graph_builders(py::module_ &m);  // add_edges ... DependencyAnalyzer
py::object walk_method(const char *name);  // graph_walk.cpp
py::object text_method(const char *name);  // graph_text.cpp
py::object wrap_dot_text(py::handle text);  // through the module-level name
py::object wrap_dot_text_impl(py::handle text);

}  // namespace dep
