// wrap_pd_call: makes one attribute of a pandas module or class a recorded
// call (a PandasCall spec run by the shared runtime's wrapper runner), with
// the argument, input, result and output rules that give pandas calls their
// recorded shape.
#include "zut_pandas.hpp"

#include "record/guard.hpp"
#include "record/keep.hpp"
#include "record/state.hpp"
#include "wrap/recorded_call.hpp"
#include "wrap/register.hpp"
#include "wrap/util.hpp"

namespace zp {
namespace {

namespace rec = zc::record;

bool is_tuple_or_list(py::handle h) { return PyTuple_Check(h.ptr()) || PyList_Check(h.ptr()); }

// The key under which concat's argdic keeps the list made of a one-shot `objs`
// for the call itself; lists are not supported objects, so it is never recorded.
constexpr const char *kMaterialised = "#objs";

// Whether a call changes its receiver in place (its argdic's "inplace" is true).
bool in_place(py::handle argdic) {
    static PyObject *k = zc::interned("inplace");
    return zc::contains(argdic, k) && zc::truth(zc::getitem(argdic, k));
}

// Whether `res` is the very object of one of the call's inputs.
bool is_an_input(py::handle argdic, py::handle res) {
    for (auto kv : py::reinterpret_borrow<py::dict>(argdic))
        if (kv.second.ptr() == res.ptr()) return true;
    return false;
}

// One recorded pandas call: what its installation fixed.
struct PandasCall : zc::CallSpec {
    py::object fname, tapename, ics, ios, to_expand, inplace_target, self_var, user_mkret, mkerr;
    bool is_init = false, is_view = false, is_concat = false;
    bool multi_retvals = false, user_mkret_is_routine = false;
    bool recover = false;  // recovery was on at installation
    long guard_depth = 1;

    std::unique_ptr<zc::CallSpec> clone() const override { return std::make_unique<PandasCall>(*this); }
    py::object name() const override { return tapename; }
    long depth() const override { return guard_depth; }

    py::object argdic(py::object argdic) override {
        py::object materialised;
        if (is_concat && argdic.contains("objs") && is_one_shot(argdic["objs"])) {
            // concat takes each element of an iterator as an input: it is made a
            // list once, here, as pandas itself does, and the call gets that list.
            materialised = py::list(argdic["objs"]);
            argdic["objs"] = materialised;
        }
        py::dict d = make_default_argdic(argdic, ics, to_expand);
        if (materialised) d[kMaterialised] = materialised;
        if (is_init) {
            py::object key = d.contains(py::int_(0)) ? py::object(py::int_(0)) : self_var;
            py::object obj = d[key];
            d["#self"] = obj;
            d[key] = py::type::handle_of(obj);
        }
        return std::move(d);
    }

    // concat's call gets the list that argdic() made of a one-shot `objs`.
    bool rewrites_args() const override { return is_concat; }
    void call_args(py::handle argdic, py::object &args, py::object &kwargs) override {
        if (!zc::contains(argdic, py::str(kMaterialised))) return;
        py::object objs = zc::getitem(argdic, py::str(kMaterialised));
        if (kwargs.contains("objs"))
            kwargs["objs"] = objs;
        else
            args[py::int_(0)] = objs;
    }

    bool recovers() const override { return recover; }
    py::object on_error(py::handle argdic, py::handle, py::handle exc, py::handle target, py::handle args,
                        py::handle kwargs) override {
        // Without an error handler of the entry a failed call gets
        // mkret(argdic, None), marked as failed.
        py::object res;
        if (mkerr) {
            py::tuple head = py::make_tuple(argdic, exc, target);
            res = zc::wrap::call_star(mkerr, head + py::tuple(py::reinterpret_borrow<py::object>(args)), kwargs);
        } else {
            res = make_result(py::reinterpret_borrow<py::object>(argdic), py::none(), true);
        }
        if (rec::debug_enabled())
            rec::debug(zc::wrap::strcat({py::str("onexception in wrap_call: "), fname, py::str(" "), exc}));
        return res;
    }

    py::object result(py::handle argdic, py::object res) override {
        return make_result(py::reinterpret_borrow<py::object>(argdic), res, false);
    }

    Fields fields(py::handle argdic, py::handle res) override {
        if (rec::debug_enabled()) rec::debug(zc::wrap::strcat({py::str("action in wrap_call: "), fname}));
        Fields f;
        f.icols = zc::truth(ics) ? ics : py::list();
        f.ocols = py::list();
        f.iobjs = input_names(argdic);
        py::list oobjs;
        outputs(argdic, res, oobjs);
        f.oobjs = oobjs;
        return f;
    }

    int traverse(visitproc visit, void *arg) override {
        return zc::visit_all(visit, arg, fname, tapename, ics, ios, to_expand, inplace_target, self_var, user_mkret,
                             mkerr);
    }

    // The result handed back; `failed`: res stands for a call that raised.
    py::object make_result(py::object argdic, py::object res, bool failed) {
        if (multi_retvals && is_tuple_or_list(res)) {
            zc::RecursionGuard guard(" in mkret");
            py::list out;
            for (auto e : res) out.append(make_result(argdic, py::reinterpret_borrow<py::object>(e), failed));
            if (PyTuple_Check(res.ptr())) return py::tuple(out);
            return std::move(out);
        }
        if (!user_mkret.is_none()) {
            if (!user_mkret_is_routine) return user_mkret;
            // A successful in-place call returns None, as in pandas: a substitute
            // stands in only for a failed call.
            if (failed || !res.is_none() || !in_place(argdic)) res = user_mkret(argdic, res);
        }
        if (is_init) {
            py::object self = argdic["#self"];
            if (is_frame_or_series(self)) rec::keep_result(self);
            return py::none();
        }
        if (is_frame_or_series(res)) {
            // pandas' own result (views and copy=False keep their meaning); only a
            // result that is one of the call's inputs is copied, shallowly, so each
            // call's output is a distinct object in the trace.
            if (is_an_input(argdic, res)) {
                rec::NoInstr quiet;
                res = res.attr("copy")(py::arg("deep") = false);
            }
            return rec::keep_result(res);
        }
        // Plain arrays become recording arrays sharing their memory (writes through
        // them reach the data they view); a view of a recording array is handed on
        // as it is.
        if (!is_view && Py_TYPE(res.ptr()) == reinterpret_cast<PyTypeObject *>(global("np").attr("ndarray").ptr()))
            return rec::keep_result(res.attr("view")(global("zut_numpy").attr("ndarray")));
        return res;
    }

    // The names of the arguments recorded as input objects: the supported
    // objects among them, and those named in `ios`.
    py::list input_names(py::handle argdic) {
        py::dict defaults = make_default_ios(argdic, fname);
        py::set names;
        for (auto kv : defaults) names.add(kv.first);
        if (!ios.is_none())
            for (auto n : ios) names.add(n);
        return py::list(names);
    }

    void outputs(py::handle argdic, py::handle res, py::list &out) {
        if (multi_retvals && is_tuple_or_list(res)) {
            zc::RecursionGuard guard(" in mkoos");
            for (auto e : res) outputs(argdic, e, out);
            return;
        }
        if (is_init) {
            out.append(zc::getitem(argdic, py::str("#self")));
            return;
        }
        if (in_place(argdic)) {
            // A module function has no receiver entry: its result stands in.
            out.append(argdic.attr("get")(inplace_target, res));
            return;
        }
        out.append(res);
    }
};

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
    auto spec = std::make_unique<PandasCall>();
    spec->fname = fname;
    spec->ics = ics;
    spec->ios = ios;
    spec->to_expand = to_expand;
    spec->self_var = first_parameter(attr);
    spec->inplace_target = inplace_target.is_none() ? py::object(py::str("self")) : inplace_target;
    spec->user_mkret = user_mkret;
    spec->mkerr = mkerr.is_none() ? py::object() : mkerr;
    spec->multi_retvals = zc::truth(multi_retvals);
    std::string name = py::str(fname);
    spec->is_init = name == "__init__";
    spec->is_view = name == "view";
    spec->is_concat = name == "concat";
    spec->user_mkret_is_routine = !user_mkret.is_none() && zc::truth(global("inspect").attr("isroutine")(user_mkret));
    spec->tapename = name == "__getitem__" ? py::object(py::str("[]")) : fname;
    spec->guard_depth = depth.is_none() ? 1 : depth.cast<long>();

    if (zc::wrap::is_registered(mod, fname)) return py::none();
    if (rec::debug_enabled())
        rec::debug(zc::wrap::strcat({py::str("wrap_call: "), mod, py::str(", "), fname, py::str(", "), attr}));
    spec->recover = rec::setting_true("ZUT_RECOVER_EXCEPTION");
    zc::wrap::install(mod, fname, std::move(spec));
    zc::wrap::register_func(mod, fname);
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
