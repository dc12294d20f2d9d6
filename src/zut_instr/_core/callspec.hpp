// The one wrapper protocol: what a recorded call needs, named once.
//
// A recording wrapper is a native callable (zut_core.hpp) whose payload holds
// the wrapped target and a CallSpec.  The recording core runs each outer call
// (a call made while recording is already under way goes straight to the
// target, and so does one whose arguments the target's signature refuses):
//
//     argdic = spec.argdic(the arguments bound to the target's parameters)
//     res    = target(*args, **kwargs)
//              on an Exception, when spec.recovers():
//              res = spec.on_error(argdic, exc, target, args)
//     res    = spec.result(argdic, res)
//     inputs = spec.inputs(argdic)        {name: column}, {name: object}
//     outputs = spec.outputs(argdic, res) [column], [object]
//     the "call" record (record/schema.hpp) named spec.name() is written,
//     the record counter advances, and res is handed back.
//
// zut_pandas implements a CallSpec directly for its pandas calls; the
// Python-level hooks that tape's generic wrappers take (mkargdic, mkics,
// mkios, mkocs, mkoos, mkret, mkerr) are one adapter over it.  Every Python
// object a spec keeps is visited by traverse(), so that the cycle collector
// sees a cycle through the wrapper (the wrapped method's class holds the
// wrapper, whose spec holds the method, whose closure holds the class).
#pragma once

#include "zut_core.hpp"

namespace zc {

class ZC_API CallSpec {
  public:
    virtual ~CallSpec();

    // The recorded function name (the record's `func`).
    virtual py::object name() const = 0;
    // The argument dict to record, made from the bound arguments (a new dict
    // or the given one changed); by default the given one.
    virtual py::object argdic(py::object bound);
    // Whether a failing call is recovered by on_error (read per call: the
    // setting may change); by default no.
    virtual bool recovers() const;
    // The substitute result of a failed call; `exc` is being handled while it
    // runs.  A null object lets the failure propagate (the default).
    virtual py::object on_error(py::handle argdic, py::handle exc, py::handle target, const CallArgs &args);
    // The result handed back and recorded; by default the call's own.
    virtual py::object result(py::handle argdic, py::object res);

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

    // Visits every Python object the spec keeps (visit_all(visit, arg, ...)).
    virtual int traverse(visitproc visit, void *arg) = 0;
};

}  // namespace zc
