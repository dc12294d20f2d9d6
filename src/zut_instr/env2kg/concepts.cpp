// env2kg: concept maps and the annotation of expression entries with them,
// and the conversion of entries of the earlier per-output form.
#include "env2kg.hpp"

namespace e2k {
namespace {

// [[c, base_uri + c]]
py::object fallback_answer(py::handle c, py::handle base_uri) {
    py::list pair;
    pair.append(c);
    pair.append(steal(PyNumber_Add(base_uri.ptr(), c.ptr())));
    py::list out;
    out.append(pair);
    return std::move(out);
}

// The completed map; its state is (map, base_uri), where a map of None
// stands for one that answers with the fallback only.
py::object completed_ccmap(py::handle state, py::object c) {
    // Held across the map's call, whatever becomes of the closure meanwhile.
    py::object map = zc::borrow(PyTuple_GET_ITEM(state.ptr(), 0));
    py::object base_uri = zc::borrow(PyTuple_GET_ITEM(state.ptr(), 1));
    if (!map.is_none()) {
        py::object answer = steal(PyObject_CallOneArg(map.ptr(), c.ptr()));
        if (truth(answer)) return answer;
    }
    return fallback_answer(c, base_uri);
}

py::object complement_ccmap(py::object ccmap, py::object base_uri) {
    if (!truth(base_uri)) base_uri = py::str("");
    py::object map = truth(ccmap) ? ccmap : py::none();
    return native.closure("complement_ccmap.<locals>._ccmap", {"c"}, py::make_tuple(map, base_uri), &completed_ccmap);
}

// The concepts of one value: a new list of {"label", "uri"} dicts, one per
// pair of the map's answer.
py::list lookup(py::handle ccmap, py::handle v) {
    py::list out;
    py::object it = iter_of(steal(PyObject_CallOneArg(ccmap.ptr(), v.ptr())));
    for (py::object pair = next_of(it); pair; pair = next_of(it)) {
        py::object nu[2];
        unpack(pair, nu, 2);
        py::dict ref;
        ref["label"] = nu[0];
        ref["uri"] = nu[1];
        out.append(ref);
    }
    return out;
}

py::object add_concepts(py::object e, py::object ccmap) {
    py::list inputs;
    py::object it = iter_of(getitem(e, py::str("input")));
    for (py::object v = next_of(it); v; v = next_of(it)) inputs.append(lookup(ccmap, v));
    py::list output = lookup(ccmap, getitem(e, py::str("output")));
    py::dict concept;
    concept["input"] = inputs;
    concept["output"] = output;
    setitem(e, py::str("concept"), concept);
    return e;
}

py::object convert_to_new_format(py::object old_fmt, py::object ccmap) {
    py::list out;
    py::object items = iter_of(attr_of(old_fmt, "items")());
    for (py::object item = next_of(items); item; item = next_of(items)) {
        py::object ls[2];
        unpack(item, ls, 2);
        py::object it = iter_of(ls[1]);
        for (py::object old = next_of(it); old; old = next_of(it)) {
            py::object ebm[3];
            unpack(old, ebm, 3);
            py::object rest;
            py::dict entry = make_entry(ebm[0], ebm[1], ls[0], rest);
            entry["metadata"] = ebm[2];
            if (!ccmap.is_none()) global("add_concepts")(entry, ccmap);
            out.append(entry);
        }
    }
    return std::move(out);
}

py::object make_knowledge(py::object exprs, py::object ccmap, py::object base_uri) {
    py::object completed = global("complement_ccmap")(ccmap, base_uri);
    py::object add = global("add_concepts");
    py::list out;
    py::object it = iter_of(exprs);
    for (py::object e = next_of(it); e; e = next_of(it)) out.append(add(e, completed));
    return std::move(out);
}

}  // namespace

void bind_concepts(py::module_ &m) {
    native.def(m, "complement_ccmap", {"ccmap", "base_uri=None"}, &complement_ccmap);
    native.def(m, "add_concepts", {"e", "ccmap"}, &add_concepts);
    native.def(m, "convert_to_new_format", {"old_fmt", "ccmap=None"}, &convert_to_new_format);
    native.def(m, "make_knowledge", {"exprs", "ccmap", "base_uri=None"}, &make_knowledge);
}

}  // namespace e2k
