// Call records: each parameter's alternatives, the table column lists, the
// dangling-object filter, the combinations and the call expressions.
#include "dep.hpp"

namespace dep {
namespace {

py::object one(py::handle v) {
    py::object s = new_set();
    set_add(s, v);
    return s;
}

// The yield expression tying a constant to one expression held for it.
py::object combine_const_expr(py::handle v, py::handle e) {
    // An expression tuple carries its pc as item 2 and the combined expression takes it over;
    // anything that is not a tuple gets pc 0. So "const:5" with (label, params, 12) yields an
    // expression whose pc is 12.
    py::object pc = py::int_(0);
    if (PyTuple_Check(e.ptr())) pc = getitem(e, 2);
    py::object label = symbol_label("symbol_yield");
    return tup(label,
                          tup(tup(py::str("left"), v), tup(py::str("right"), e)), pc);
}

// The parameter tuple of one combination: pairs sorted by key, "#" keys dropped.
py::object param_tuple(py::handle combo) {
    py::list kept;
    // Sorting by key gives combinations with the same pairs the same tuple, whatever order their
    // dicts were filled in.
    for (auto pair : sorted_by_item(attr_of(combo, "items")(), 0))
        if (!starts_with(getitem(pair, 0), "#")) kept.append(pair);
    return untrack(steal(PyList_AsTuple(kept.ptr())));
}

// Labels the arguments, gathers a set of alternatives per parameter, expands the sets into
// combinations and stores one expression per combination under each output label. The alternatives
// are looked up before any output is stored, so an output that is also an input is read with its
// earlier values.
py::object exec_call(py::object self, py::object func, py::object icols, py::object ocols, py::object iobjs,
                     py::object oobjs, py::object /*frames*/, py::object pc) {
    bool dbg = debug_on();
    py::dict iclabels, iolabels;
    py::list oclabels, oolabels;
    for (auto kv : attr_of(icols, "items")()) iclabels[getitem(kv, 0)] = collabel(getitem(kv, 1));
    for (auto c : ocols) oclabels.append(collabel(c));
    for (auto kv : attr_of(iobjs, "items")()) iolabels[getitem(kv, 0)] = objlabel(getitem(kv, 1));
    for (auto o : oobjs) oolabels.append(objlabel(o));
    py::object funclabel = oplabel(func);
    if (dbg)
        log_debug(py::str("exec_call: ") + py::str(funclabel) + py::str(" ") + str_of(iclabels) + py::str(" ") +
                  str_of(oclabels) + py::str(" ") + str_of(iolabels) + py::str(" ") + str_of(oolabels));

    py::dict ilabels, ilabels_s;
    // Reads self.env afresh at each use, so an environment replaced during the call is picked up.
    auto env = [&]() { return attr_of(self, "env"); };
    py::object param_key = attr_of(self, "param_key");
    for (auto kv : iclabels) {
        py::object k = py::reinterpret_borrow<py::object>(kv.first), v = py::reinterpret_borrow<py::object>(kv.second);
        // The plain label is kept under the unconverted key; param_key is applied to it only if
        // the fallback below is built.
        ilabels_s[k] = one(v);
        k = param_key(k);
        // With transitive set, a column stands for itself and for each value stored under it: two
        // other values give three alternatives. The contains test must come first, since Env gives
        // None for an absent label and None cannot be iterated.
        if (contains(env(), v) && truth(attr_of(self, "transitive"))) {
            py::object alts = one(v);
            for (auto e : env_get(env(), v)) set_add(alts, e);
            ilabels[k] = alts;
        } else {
            ilabels[k] = one(v);
        }
    }
    for (auto kv : iolabels) {
        py::object k = py::reinterpret_borrow<py::object>(kv.first), v = py::reinterpret_borrow<py::object>(kv.second);
        ilabels_s[k] = one(v);
        k = param_key(k);
        // A resolved object is replaced by its stored values instead of being joined with them.
        // Without an entry it falls to the last branch and stays a bare label, which the dangling
        // filter may drop.
        if (truth(attr_of(self, "resolve_object")) && starts_with(v, "object:") && contains(env(), v)) {
            ilabels[k] = env_get(env(), v);
        } else if (starts_with(v, "const:") && contains(env(), v)) {
            py::object vs = env_get(env(), v);
            if (truth(global("zut_config").attr("ZUT_COMBINE_CONST_EXPR"))) {
                py::object alts = new_set();
                for (auto e : vs)
                    if (PySet_Add(alts.ptr(), combine_const_expr(v, e).ptr()) < 0) throw py::error_already_set();
                ilabels[k] = alts;
            } else {
                // The lookup hands back the stored set itself, so it is copied before the label is
                // added; adding in place would make the constant one of its own values.
                py::object alts = steal(PySet_New(vs.ptr()));
                if (PySet_Add(alts.ptr(), v.ptr()) < 0) throw py::error_already_set();
                ilabels[k] = alts;
            }
        } else {
            ilabels[k] = one(v);
        }
    }

    py::handle columns = interned(schema::obj::columns);
    for (auto kv : attr_of(iobjs, "items")()) {
        py::object v = getitem(kv, 1);
        if (contains(v, columns))
            attr_of(env(), "add_table_info")(getitem(iolabels, getitem(kv, 0)), hashable_columns(getitem(v, columns)),
                                             pc);
    }
    Py_ssize_t pos = 0;
    for (auto v : oobjs) {
        if (contains(v, columns))
            attr_of(env(), "add_table_info")(oolabels[pos], hashable_columns(getitem(v, columns)), pc);
        // Advances for objects without columns too, because oolabels holds one label for each
        // output object in the same order.
        ++pos;
    }

    if (!truth(attr_of(self, "allow_dangling_object"))) {
        py::dict kept;
        for (auto kv : ilabels) {
            py::object alts = new_set();
            for (auto a : kv.second) {
                // Only "object:" texts are tested; expression tuples and other labels pass. A
                // parameter that loses all its alternatives keeps its key with an empty set, which
                // makes the count below 0.
                bool pass = !PyUnicode_Check(a.ptr()) || !starts_with(a, "object:") || contains(env(), a);
                if (pass && PySet_Add(alts.ptr(), a.ptr()) < 0) throw py::error_already_set();
            }
            kept[kv.first] = alts;
        }
        ilabels = kept;
    }

    if (dbg) {
        log_debug(py::str("ilabels: ") + str_of(ilabels));
        py::dict sizes;
        for (auto kv : ilabels) sizes[kv.first] = py::int_(length(kv.second));
        log_debug(py::str("len(ilabels): ") + str_of(sizes));
    }
    // The product is a Python integer and cannot overflow: sets of 3, 4 and 2 alternatives give
    // 24. It is known before expansion, so an oversized product is never built.
    py::object count = py::int_(1);
    for (auto kv : ilabels) count = count * py::int_(length(kv.second));
    if (dbg) log_debug(py::str("len(params)=") + str_of(count));

    py::object params;
    py::object config = global("zut_config");
    // The comparison is strict: a count equal to the limit is still expanded.
    int over = PyObject_RichCompareBool(count.ptr(), config.attr("ZUT_MAX_NUM_PARAMS").ptr(), Py_GT);
    if (over < 0) throw py::error_already_set();
    if (!over) {
        params = attr_of(self, "expand_param")(ilabels);
        if (dbg) {
            log_debug(py::str("params:"));
            log_debug(py::str(global("pformat")(params)));
        }
    } else {
        log_info(py::str("too many combinations of parameters: ") + str_of(count) +
                 py::str(">ZUT_MAX_NUM_PARAMS(") + str_of(config.attr("ZUT_MAX_NUM_PARAMS")) + py::str(")"));
        log_info(py::str("only object labels are used as parameters: ") + str_of(ilabels_s));
        // One combination replaces the whole product. Each set in ilabels_s holds exactly one
        // label, so the inner loop merely takes it out.
        py::dict fallback;
        for (auto kv : ilabels_s) {
            py::object label;
            for (auto l : kv.second) label = py::reinterpret_borrow<py::object>(l);
            fallback[param_key(py::reinterpret_borrow<py::object>(kv.first))] = label;
        }
        py::list l;
        l.append(fallback);
        params = l;
    }

    for (auto combo : params) {
        py::object param = param_tuple(combo);
        py::object res = tup(funclabel, param, pc);
        if (dbg) log_debug(py::str("exec_call: res=") + str_of(res) + py::str(", param=") + str_of(param));
        // Two combinations with one output column and one output object make four assignments,
        // each through the environment's own item assignment.
        for (auto l : oclabels) env_set(env(), l, res);
        for (auto l : oolabels) env_set(env(), l, res);
    }
    return py::none();
}

}  // namespace

void add_call_methods(py::dict ns) {
    native.def(ns, "TraceInterpreter.exec_call", schema::reader_params({"self"}, schema::Kind::call), &exec_call);
}

}  // namespace dep
