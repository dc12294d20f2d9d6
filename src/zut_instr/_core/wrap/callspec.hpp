// The one wrapper protocol: what a recorded call needs, named once.
//
// A recording wrapper is a native callable (zut_core.hpp) whose payload holds
// the wrapped target and a CallSpec (recorded_call.hpp).  The runner takes
// each outer call (a call made while recording is already under way goes
// straight to the target) in this order:
//
//     argdic = spec.argdic(the arguments bound to the target's parameters)
//     args   = spec.call_args(argdic, args) when spec.rewrites_args(), else the caller's
//     res    = target(*args)          (argdic_repr: the texts of the arguments
//                                      taken before the call, when that setting is on)
//              on an Exception, when spec.recovers() and recovery is on:
//              res = spec.on_error(argdic, argdic_repr, exc, target, args)
//              else res = spec.result(argdic, res)
//     the positional entries of argdic take the names of spec.argnames()
//     when spec.writes_call_record():
//         the "call" record (record/schema.hpp) of spec.name() and
//         spec.fields(argdic, res) is written
//     res    = spec.act(argdic, argdic_repr, res)
//     the record counter advances
//     res    = spec.ensure(argdic, argdic_repr, res), handed back
//
// zut_pandas implements a CallSpec directly for its pandas calls; the
// Python-level hooks that tape's generic wrappers take (action, mkargdic,
// mkargs, mkret, ensure, onexception; mkics, mkios, mkocs, mkoos, mkerr) are
// one adapter over it (py_hooks.hpp).  Every Python object a spec keeps is
// visited by traverse(), so that the cycle collector sees a cycle through the
// wrapper (a class holds the wrapper of its method, whose spec holds the
// method, whose closure holds the class).
#pragma once

#include "zut_core.hpp"

#include <memory>

namespace zc {

class ZC_API CallSpec {
  public:
    virtual ~CallSpec();
    // A copy holding its own references (a property's getter and setter each
    // own one spec).
    virtual std::unique_ptr<CallSpec> clone() const = 0;

    // The recorded function name (the record's `func`).
    virtual py::object name() const = 0;
    // How far the wrapper raises the guard while the call runs (0: not at all).
    virtual long depth() const;
    // The names under which the leading positional arguments are recorded,
    // with "*name" and "**name" for the var-positional and var-keyword ones (a
    // list), or a false value (the default: None).
    virtual py::object argnames() const;

    // The argument dict to record, made from the bound arguments (a new dict
    // or the given one changed); by default the given one.
    virtual py::object argdic(py::object bound);
    // Whether the target is called with arguments made by call_args(); by
    // default no, with the caller's arguments as they are.
    virtual bool rewrites_args() const;
    // Replaces `args` (a list) and `kwargs` (a dict) by the arguments to call
    // the target with (a sequence and a mapping).
    virtual void call_args(py::handle argdic, py::object &args, py::object &kwargs);
    // Whether a failing call may be recovered by on_error (the runner also
    // asks the recovery setting at each call); by default no.
    virtual bool recovers() const;
    // The substitute result of a failed call, while `exc` is being handled.
    virtual py::object on_error(py::handle argdic, py::handle argdic_repr, py::handle exc, py::handle target,
                                py::handle args, py::handle kwargs);
    // The result to go on with; by default the call's own.
    virtual py::object result(py::handle argdic, py::object res);

    // Whether the runner writes the "call" record of name() and fields(); by
    // default yes.  A spec that writes its own records (or none) answers no
    // and writes them in act().
    virtual bool writes_call_record() const;
    struct Fields {
        py::object icols;  // the names of the arguments recorded as columns (any iterable of names)
        py::object ocols;  // [column]
        py::object iobjs;  // the names of the arguments recorded as input objects
        py::object oobjs;  // [object]
        bool use_name = true;  // the output objects are encoded with their column names
    };
    // By default no column, every argument as an input object and the result
    // as the one output object.
    virtual Fields fields(py::handle argdic, py::handle res);

    // Whether the hooks are handed a dict of argument texts even when none
    // were taken (Python-level hooks, which may keep it); by default no: an
    // argdic_repr handle is then null unless the texts were taken.
    virtual bool takes_texts() const;

    // Runs after the record step, before the counter advances; the result to
    // hand on (by default `res`).
    virtual py::object act(py::handle argdic, py::handle argdic_repr, py::object res);
    // Runs after the counter advanced; the result handed back (by default `res`).
    virtual py::object ensure(py::handle argdic, py::handle argdic_repr, py::object res);

    // Visits every Python object this CallSpec keeps (visit_all(visit, arg, ...)).
    virtual int traverse(visitproc visit, void *arg) = 0;
};

}  // namespace zc
