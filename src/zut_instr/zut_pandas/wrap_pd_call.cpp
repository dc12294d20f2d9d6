// wrap_pd_call: makes one attribute of a pandas module or class a recorded
// call, with the argument, input, result and output builders that give pandas
// calls their recorded shape.
#include "zut_pandas.hpp"

namespace zp {
namespace {

// What one installation fixes, shared by its builders.
struct Installation {
    py::object fname, ics, to_expand, inplace_target, self_var, user_mkret;
    bool is_init = false;
    bool multi_retvals = false;
    bool user_mkret_is_routine = false;
    bool is_view = false;
    bool is_concat = false;
};
using Inst = std::shared_ptr<const Installation>;

// Enters one level of the interpreter's recursion limit for nested results.
struct RecursionGuard {
    explicit RecursionGuard(const char *where) {
        if (Py_EnterRecursiveCall(where)) throw py::error_already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
};

bool is_tuple_or_list(py::handle h) { return PyTuple_Check(h.ptr()) || PyList_Check(h.ptr()); }

// The key under which concat's argdic keeps the list made of a one-shot `objs`
// for the call itself; lists are not supported objects, so it is never recorded.
constexpr const char *kMaterialised = "#objs";

// Whether a call changes its receiver in place (its argdic's "inplace" is true).
bool in_place(py::handle argdic) {
    return py::reinterpret_borrow<py::object>(argdic).contains("inplace") && py::bool_(argdic["inplace"]);
}

py::object mkargdic(const Installation &in, py::object argdic) {
    py::object materialised;
    if (in.is_concat && argdic.contains("objs") && is_one_shot(argdic["objs"])) {
        // concat takes each element of an iterator as an input: it is made a
        // list once, here, as pandas itself does, and the call gets that list.
        materialised = py::list(argdic["objs"]);
        argdic["objs"] = materialised;
    }
    py::dict d = make_default_argdic(argdic, in.ics, in.to_expand);
    if (materialised) d[kMaterialised] = materialised;
    if (in.is_init) {
        py::object key = d.contains(py::int_(0)) ? py::object(py::int_(0)) : in.self_var;
        py::object obj = d[key];
        d["#self"] = obj;
        d[key] = py::type::handle_of(obj);
    }
    return d;
}

// Whether `res` is the very object of one of the call's inputs.
bool is_an_input(py::handle argdic, py::handle res) {
    for (auto kv : py::reinterpret_borrow<py::dict>(argdic))
        if (kv.second.ptr() == res.ptr()) return true;
    return false;
}

// `failed`: res stands for a call that raised (the error handler's call).
py::object mkret(const Installation &in, py::object argdic, py::object res, bool failed) {
    if (in.multi_retvals && is_tuple_or_list(res)) {
        RecursionGuard guard(" in mkret");
        py::list out;
        for (auto e : res) out.append(mkret(in, argdic, py::reinterpret_borrow<py::object>(e), failed));
        if (PyTuple_Check(res.ptr())) return py::tuple(out);
        return std::move(out);
    }
    if (!in.user_mkret.is_none()) {
        if (!in.user_mkret_is_routine) return in.user_mkret;
        // A successful in-place call returns None, as in pandas: a substitute
        // stands in only for a failed call.
        if (failed || !res.is_none() || !in_place(argdic)) res = in.user_mkret(argdic, res);
    }
    py::object tape = global("tape");
    if (in.is_init) {
        py::object self = argdic["#self"];
        if (is_frame_or_series(self)) tape.attr("keep_result")(self);
        return py::none();
    }
    if (is_frame_or_series(res)) {
        // pandas' own result (views and copy=False keep their meaning); only a
        // result that is one of the call's inputs is copied, shallowly, so each
        // call's output is a distinct object in the trace.
        if (is_an_input(argdic, res))
            res = without_instr([res]() { return res.attr("copy")(py::arg("deep") = false); });
        return tape.attr("keep_result")(res);
    }
    // Plain arrays become recording arrays sharing their memory (writes through
    // them reach the data they view); a view of a recording array is handed on
    // as it is.
    if (!in.is_view && Py_TYPE(res.ptr()) == reinterpret_cast<PyTypeObject *>(global("np").attr("ndarray").ptr()))
        return tape.attr("keep_result")(res.attr("view")(global("zut_numpy").attr("ndarray")));
    return res;
}

// concat's call gets the list that mkargdic made of a one-shot `objs`.
py::object concat_mkargs(py::object argdic, py::object args, py::object kwargs) {
    if (!argdic.contains(kMaterialised)) return py::make_tuple(args, kwargs);
    py::object objs = argdic[kMaterialised];
    if (kwargs.contains("objs"))
        kwargs["objs"] = objs;
    else
        args[py::int_(0)] = objs;
    return py::make_tuple(args, kwargs);
}

py::list mkios(const Installation &in, py::object argdic, py::object ios) {
    py::dict ios_default = make_default_ios(argdic, in.fname);
    if (ios.is_none()) {
        py::list names;
        for (auto kv : ios_default) names.append(kv.first);
        return names;
    }
    py::set names;
    for (auto kv : ios_default) names.add(kv.first);
    for (auto n : ios) names.add(n);
    return py::list(names);
}

void mkoos(const Installation &in, py::object argdic, py::object res, py::list &out) {
    if (in.multi_retvals && is_tuple_or_list(res)) {
        RecursionGuard guard(" in mkoos");
        for (auto e : res) mkoos(in, argdic, py::reinterpret_borrow<py::object>(e), out);
        return;
    }
    if (in.is_init) {
        out.append(argdic["#self"]);
        return;
    }
    if (in_place(argdic)) {
        // A module function has no receiver entry: its result stands in.
        out.append(argdic.attr("get")(in.inplace_target, res));
        return;
    }
    out.append(res);
}

py::object first_parameter(py::object attr) {
    py::object sig;
    try {
        sig = global("inspect").attr("signature")(attr);
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) return py::none();
        throw;
    }
    return py::list(sig.attr("parameters"))[0];
}

py::object wrap_pd_call(py::object mod, py::object fname, py::object ics, py::object ios, py::object user_mkret,
                        py::object mkerr, py::object inplace_target, py::object multi_retvals, py::object to_expand,
                        py::object depth) {
    if (!PyUnicode_Check(fname.ptr())) throw py::type_error("hasattr(): attribute name must be string");
    py::object attr;
    try {
        attr = mod.attr(fname);
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        return py::none();
    }
    auto in = std::make_shared<Installation>();
    in->fname = fname;
    in->ics = ics;
    in->to_expand = to_expand;
    in->self_var = first_parameter(attr);
    in->inplace_target = inplace_target.is_none() ? py::object(py::str("self")) : inplace_target;
    in->user_mkret = user_mkret;
    in->multi_retvals = py::bool_(multi_retvals);
    std::string name = py::str(fname);
    in->is_init = name == "__init__";
    in->is_view = name == "view";
    in->is_concat = name == "concat";
    in->user_mkret_is_routine = !user_mkret.is_none() && py::bool_(global("inspect").attr("isroutine")(user_mkret));
    Inst st = in;

    py::object b_mkargdic = function("wrap_pd_call.<locals>.mkargdic", [st](const zc::CallArgs &ca) {
        return mkargdic(*st, arg(ca, 0, "argdic", "mkargdic"));
    });
    py::object b_mkios = function("wrap_pd_call.<locals>.mkios", [st](const zc::CallArgs &ca) -> py::object {
        return mkios(*st, arg(ca, 0, "argdic", "mkios"), arg(ca, 1, "ios", "mkios"));
    });
    py::object b_mkret = function("wrap_pd_call.<locals>.mkret", [st](const zc::CallArgs &ca) {
        return mkret(*st, arg(ca, 0, "argdic", "mkret"), arg(ca, 1, "res", "mkret"), false);
    });
    // Without an error handler of the entry a failed call gets mkret(argdic, None),
    // marked as failed.
    if (mkerr.is_none())
        mkerr = function("wrap_pd_call.<locals>.mkerr", [st](const zc::CallArgs &ca) {
            return mkret(*st, arg(ca, 0, "argdic", "mkerr"), py::none(), true);
        });
    py::object b_mkargs = in->is_concat ? function("wrap_pd_call.<locals>.mkargs", [](const zc::CallArgs &ca) {
        return concat_mkargs(arg(ca, 0, "argdic", "mkargs"), arg(ca, 1, "args", "mkargs"),
                             arg(ca, 2, "kwargs", "mkargs"));
    })
                                        : py::none();
    py::object b_mkoos = function("wrap_pd_call.<locals>.mkoos", [st](const zc::CallArgs &ca) -> py::object {
        py::list out;
        mkoos(*st, arg(ca, 0, "argdic", "mkoos"), arg(ca, 1, "res", "mkoos"), out);
        return std::move(out);
    });

    py::object tape = global("tape");
    if (py::bool_(tape.attr("is_registered")(mod, fname))) return py::none();
    py::object tapename = name == "__getitem__" ? py::object(py::str("[]")) : py::none();
    tape.attr("wrap_call")(mod, fname, py::arg("ics") = ics, py::arg("ios") = ios, py::arg("mkios") = b_mkios,
                           py::arg("mkoos") = b_mkoos, py::arg("mkargdic") = b_mkargdic, py::arg("mkargs") = b_mkargs,
                           py::arg("mkret") = b_mkret, py::arg("mkerr") = mkerr, py::arg("tapename") = tapename,
                           py::arg("depth") = depth);
    tape.attr("register_func")(mod, fname);
    return py::none();
}

}  // namespace

void init_wrap_pd_call(py::module_ &m) {
    m.def("wrap_pd_call", &wrap_pd_call, py::arg("mod"), py::arg("fname"), py::arg("ics") = py::none(),
          py::arg("ios") = py::none(), py::arg("mkret") = py::none(), py::arg("mkerr") = py::none(),
          py::arg("inplace_target") = py::none(), py::arg("multi_retvals") = false, py::arg("to_expand") = py::none(),
          py::arg("depth") = 1);
}

}  // namespace zp
