// The Python-level hooks of tape's generic wrappers, as CallSpecs: one
// adapter over the wrapper protocol (callspec.hpp).  Every hook is a field
// the cycle collector visits.  A null hook takes the default behaviour.
#pragma once

#include "wrap/callspec.hpp"

namespace zc {
namespace wrap {

// tape.wrap: the hooks run where the protocol names them; no record of its own.
struct ZC_API HookSpec : CallSpec {
    py::object action, mkargdic, mkargs, mkret, ensure_hook, onexception, names;
    long guard_depth = 1;

    std::unique_ptr<CallSpec> clone() const override;
    py::object name() const override;
    long depth() const override;
    py::object argnames() const override;
    py::object argdic(py::object bound) override;
    bool rewrites_args() const override;
    void call_args(py::handle argdic, py::object &args, py::object &kwargs) override;
    bool recovers() const override;
    py::object on_error(py::handle argdic, py::handle argdic_repr, py::handle exc, py::handle target, py::handle args,
                        py::handle kwargs) override;
    py::object result(py::handle argdic, py::object res) override;
    bool writes_call_record() const override;
    bool takes_texts() const override;
    py::object act(py::handle argdic, py::handle argdic_repr, py::object res) override;
    py::object ensure(py::handle argdic, py::handle argdic_repr, py::object res) override;
    int traverse(visitproc visit, void *arg) override;
};

// tape.wrap_call: one "call" record per outer call, its fields made by the
// hooks mkics, mkocs, mkios, mkoos (in that order) from `ics` and `ios`; a
// failure is recovered by mkerr when recovery was on at installation.
struct ZC_API CallHookSpec : HookSpec {
    py::object func_name, tapename, ics, ios, mkics, mkios, mkocs, mkoos, mkerr, default_value, use_name;
    bool recover = false;

    std::unique_ptr<CallSpec> clone() const override;
    py::object name() const override;
    bool recovers() const override;
    py::object on_error(py::handle argdic, py::handle argdic_repr, py::handle exc, py::handle target, py::handle args,
                        py::handle kwargs) override;
    bool writes_call_record() const override;
    Fields fields(py::handle argdic, py::handle res) override;
    int traverse(visitproc visit, void *arg) override;
};

// tape.wrap_op: a "call" record of the operands and the result, without
// column names, when check_args(argdic, res) holds; the argument dict and the
// result are then made by mkargdic and mkret.
struct ZC_API OpSpec : HookSpec {
    py::object tapename, check_args, op_mkargdic, op_mkret;

    std::unique_ptr<CallSpec> clone() const override;
    py::object name() const override;
    py::object act(py::handle argdic, py::handle argdic_repr, py::object res) override;
    int traverse(visitproc visit, void *arg) override;
};

// A hook as the generic wrappers take it: null for None, and where
// `falsy_is_default` for any false value.
ZC_API py::object hook(py::handle h, bool falsy_is_default = false);

// tape.wrap_op(owner, f, tapename, onexception, argnames, check_args, mkargdic, mkret).
ZC_API void wrap_op(py::handle owner, py::handle f, py::handle tapename, py::handle onexception = py::none(),
                    py::handle argnames = py::none(), py::handle check_args = py::none(),
                    py::handle mkargdic = py::none(), py::handle mkret = py::none());
// tape.wrap_call with the CallHookSpec's hooks set (ics and ios already lists): the
// recovery setting is read now, and the wrapper installed on `func_name` of `owner`.
ZC_API void wrap_call(py::handle owner, std::unique_ptr<CallHookSpec> spec);

}  // namespace wrap
}  // namespace zc
