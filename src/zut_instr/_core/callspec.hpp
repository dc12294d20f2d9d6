// The one wrapper protocol: what a recorded call needs, named once.
//
// A recording wrapper is a native callable (zut_core.hpp) whose payload holds
// the wrapped target and a CallSpec.  The recording core runs each outer call
// (a call made while recording is already under way goes straight to the
// target, and so does one whose arguments the target's signature refuses):
//
//     argdic = spec.argdic(the arguments bound to the target's parameters)
//     args   = spec.call_args(argdic, ...) when it gives them, else the caller's
//     res    = target(*args)          (argdic_repr: the reprs of the arguments
//                                      taken before the call, when that setting is on)
//              on an Exception, when spec.recovers():
//              res = spec.on_error(argdic, argdic_repr, exc, target, args)
//     res    = spec.result(argdic, res)
//     the positional entries of argdic take the names of spec.argnames()
//     when spec.writes_call_record():
//         the "call" record (record/schema.hpp) of spec.name(),
//         spec.inputs(argdic) and spec.outputs(argdic, res) is written
//     res    = spec.act(argdic, argdic_repr, res)
//     the record counter advances
//     res    = spec.ensure(argdic, argdic_repr, res), handed back
//
// zut_pandas implements a CallSpec directly for its pandas calls; the
// Python-level hooks that tape's generic wrappers take (action, mkargdic,
// mkargs, mkret, ensure, onexception; mkics, mkios, mkocs, mkoos, mkerr) are
// one adapter over it.  Every Python object a spec keeps is visited by
// traverse(), so that the cycle collector sees a cycle through the wrapper
// (a class holds the wrapper of its method, whose spec holds the method,
// whose closure holds the class).
#pragma once

#include "zut_core.hpp"

namespace zc {

class ZC_API CallSpec {
  public:
    virtual ~CallSpec();

    // The recorded function name (the record's `func`).
    virtual py::object name() const = 0;
    // How far the wrapper raises the guard while the call runs (0: not at all).
    virtual long depth() const;

    // The argument dict to record, made from the bound arguments (a new dict
    // or the given one changed); by default the given one.
    virtual py::object argdic(py::object bound);
    // The arguments to call the target with, made from the argument dict and
    // the caller's arguments: true when `args` (a sequence) and `kwargs` (a
    // mapping) were set; by default false, the caller's arguments as they are.
    virtual bool call_args(py::handle argdic, py::object &args, py::object &kwargs);
    // Whether a failing call is recovered by on_error (read per call: a
    // setting may decide); by default no.
    virtual bool recovers() const;
    // The substitute result of a failed call, while `exc` is being handled.
    // A null object lets the failure propagate (the default).
    virtual py::object on_error(py::handle argdic, py::handle argdic_repr, py::handle exc, py::handle target,
                                py::handle args, py::handle kwargs);
    // The result to go on with; by default the call's own.
    virtual py::object result(py::handle argdic, py::object res);
    // The names of the leading positional parameters (a list), under which
    // their values are recorded, or a null object (the default).
    virtual py::object argnames() const;

    // Whether the recording core writes the "call" record of name(),
    // inputs() and outputs(); by default yes.  A spec that writes its own
    // records (or none) answers no and writes them in act().
    virtual bool writes_call_record() const;
    struct Inputs {
        py::object icols;  // {argument name: column}
        py::object iobjs;  // {argument name: object}
    };
    // By default no column and every argument as an input object.
    virtual Inputs inputs(py::handle argdic);
    struct Outputs {
        py::object ocols;  // [column]
        py::object oobjs;  // [object]
    };
    // By default no column and the result as the one output object.
    virtual Outputs outputs(py::handle argdic, py::handle res);
    // Whether the output objects are encoded with their column names.
    virtual bool use_name() const;

    // Runs after the record step, before the counter advances; the result to
    // hand on (by default `res`).
    virtual py::object act(py::handle argdic, py::handle argdic_repr, py::object res);
    // Runs after the counter advanced; the result handed back (by default `res`).
    virtual py::object ensure(py::handle argdic, py::handle argdic_repr, py::object res);

    // Visits every Python object the spec keeps (visit_all(visit, arg, ...)).
    virtual int traverse(visitproc visit, void *arg) = 0;
};

}  // namespace zc
