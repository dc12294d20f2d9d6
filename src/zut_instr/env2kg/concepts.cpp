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

py::object complement_ccmap(py::object ccmap, py::object base_uri) {
    if (!truth(base_uri)) base_uri = py::str("");
    // Without a map every text gets the fallback answer, as a map answering
    // only with it would give; the null stands for that map.
    py::object map = truth(ccmap) ? ccmap : py::object();
    return zc::make_function(
        [map, base_uri](const zc::CallArgs &a) -> py::object {
            bool by_name = a.nargs() == 0 && a.nkw() == 1 &&
                           PyUnicode_CompareWithASCIIString(a.kwname(0), "c") == 0;
            if (!by_name && (a.nargs() != 1 || a.nkw() != 0)) {
                PyErr_Format(PyExc_TypeError, "_ccmap() takes exactly one argument (%zd given)",
                             a.nargs() + a.nkw());
                throw py::error_already_set();
            }
            py::handle c = by_name ? a.kwvalue(0) : a.arg(0);
            if (map) {
                py::object answer = map(c);
                if (truth(answer)) return answer;
            }
            return fallback_answer(c, base_uri);
        },
        "complement_ccmap.<locals>._ccmap", "zut_instr.env2kg");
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
    py::object none = py::none();
    def(m, "complement_ccmap", py::cpp_function(&complement_ccmap, py::name("complement_ccmap"), py::arg("ccmap"),
                                                py::arg("base_uri") = none));
    def(m, "add_concepts", py::cpp_function(&add_concepts, py::name("add_concepts"), py::arg("e"), py::arg("ccmap")));
    def(m, "convert_to_new_format", py::cpp_function(&convert_to_new_format, py::name("convert_to_new_format"),
                                                     py::arg("old_fmt"), py::arg("ccmap") = none));
    def(m, "make_knowledge", py::cpp_function(&make_knowledge, py::name("make_knowledge"), py::arg("exprs"),
                                              py::arg("ccmap"), py::arg("base_uri") = none));
}

}  // namespace e2k
