// The Python-level hooks of tape's generic wrappers (see py_hooks.hpp).
#include "wrap/py_hooks.hpp"

#include "record/state.hpp"
#include "record/writers.hpp"
#include "wrap/recorded_call.hpp"
#include "wrap/util.hpp"

namespace zc {
namespace wrap {

namespace {
namespace rec = record;

// (a, b, c) + tuple(args), for a hook called with leading arguments.
py::tuple with_head(std::initializer_list<py::handle> head, py::handle args) {
    py::tuple h(head.size());
    size_t i = 0;
    for (py::handle x : head) h[i++] = x;
    // The runner hands over a list, or whatever sequence mkargs returned, and a tuple concatenates
    // only with a tuple, hence the conversion: four head values and args [1, 2] give a tuple of
    // six.
    return steal(PySequence_Concat(h.ptr(), py::tuple(py::reinterpret_borrow<py::object>(args)).ptr()));
}
}  // namespace

// ---- HookSpec

std::unique_ptr<CallSpec> HookSpec::clone() const { return std::make_unique<HookSpec>(*this); }

py::object HookSpec::name() const { return py::none(); }

long HookSpec::depth() const { return guard_depth; }

// An unset field is a null object, which must not reach Python code; None is false, so the runner
// then renames no positional entry.
py::object HookSpec::argnames() const { return names ? names : py::none(); }

py::object HookSpec::argdic(py::object bound) { return mkargdic ? mkargdic(bound) : bound; }

bool HookSpec::rewrites_args() const { return bool(mkargs); }

void HookSpec::call_args(py::handle argdic, py::object &args, py::object &kwargs) {
    py::object pair[2];
    // mkargs has to return a pair (args, kwargs). Both references are replaced only after
    // unpacking, so when mkargs raises, a recovery hook still receives the arguments as they were
    // before.
    unpack(mkargs(argdic, args, kwargs), pair, 2);
    args = pair[0];
    kwargs = pair[1];
}

// The truth test matters because wrap_op keeps a false onexception that is not None: such a value
// is set, yet means no recovery.
bool HookSpec::recovers() const { return onexception && truth(onexception); }

py::object HookSpec::on_error(py::handle argdic, py::handle argdic_repr, py::handle exc, py::handle target,
                              py::handle args, py::handle kwargs) {
    // What the hook returns becomes the call's result directly; the runner does not pass it
    // through result(), so mkret is not applied to it.
    return call_star(onexception, with_head({argdic, argdic_repr, exc, target}, args), kwargs);
}

py::object HookSpec::result(py::handle argdic, py::object res) { return mkret ? mkret(argdic, res) : res; }

bool HookSpec::writes_call_record() const { return false; }

// These are the hooks that receive argdic_repr. With one of them set, the runner passes an empty
// dict instead of a null handle when no texts were taken.
bool HookSpec::takes_texts() const { return action || ensure_hook || onexception; }

py::object HookSpec::act(py::handle argdic, py::handle argdic_repr, py::object res) {
    return action ? action(argdic, argdic_repr, res) : res;
}

py::object HookSpec::ensure(py::handle argdic, py::handle argdic_repr, py::object res) {
    if (!ensure_hook || !truth(ensure_hook)) return res;
    return ensure_hook(argdic, argdic_repr, res);
}

int HookSpec::traverse(visitproc visit, void *arg) {
    // Each Python object field has to be listed here; a field left out would hide its reference
    // from the cycle collector, and a cycle through it would never be freed.
    return visit_all(visit, arg, action, mkargdic, mkargs, mkret, ensure_hook, onexception, names);
}

// ---- CallHookSpec

std::unique_ptr<CallSpec> CallHookSpec::clone() const { return std::make_unique<CallHookSpec>(*this); }

py::object CallHookSpec::name() const { return tapename; }

// Replaces the onexception test of HookSpec. The flag is fixed at installation and the runner
// reads the setting again at each call, so both must be on.
bool CallHookSpec::recovers() const { return recover; }

py::object CallHookSpec::on_error(py::handle argdic, py::handle, py::handle exc, py::handle target, py::handle args,
                                  py::handle kwargs) {
    // mkerr(argdic, exc, func, *args, **kwargs): argdic_repr is left out.
    py::object res;
    if (mkerr)
        res = call_star(mkerr, with_head({argdic, exc, target}, args), kwargs);
    else
        res = mkret ? mkret(argdic, default_value) : default_value;
    if (rec::debug_enabled()) rec::debug(strcat({py::str("onexception in wrap_call: "), func_name, py::str(" "), exc}));
    return res;
}

bool CallHookSpec::writes_call_record() const { return true; }

CallSpec::Fields CallHookSpec::fields(py::handle argdic, py::handle res) {
    if (rec::debug_enabled()) rec::debug(strcat({py::str("action in wrap_call: "), func_name}));
    Fields f;
    // Without mkics the stored ics object itself is handed out on each call, not a copy; the same
    // holds for ios below.
    f.icols = mkics ? mkics(argdic, ics) : ics;
    f.ocols = mkocs ? mkocs(res) : py::list();
    f.iobjs = mkios ? mkios(argdic, ios) : ios;
    if (mkoos) {
        f.oobjs = mkoos(argdic, res);
    } else {
        py::list oobjs;
        oobjs.append(res);
        f.oobjs = oobjs;
    }
    f.use_name = truth(use_name);
    return f;
}

int CallHookSpec::traverse(visitproc visit, void *arg) {
    // A nonzero value from the visitor ends the traversal and must be returned at once, so the
    // base fields come first and their result is checked.
    if (int r = HookSpec::traverse(visit, arg)) return r;
    return visit_all(visit, arg, func_name, tapename, ics, ios, mkics, mkios, mkocs, mkoos, mkerr, default_value,
                     use_name);
}

// ---- OpSpec

std::unique_ptr<CallSpec> OpSpec::clone() const { return std::make_unique<OpSpec>(*this); }

py::object OpSpec::name() const { return tapename; }

py::object OpSpec::act(py::handle argdic_in, py::handle argdic_repr, py::object res) {
    py::object argdic = py::reinterpret_borrow<py::object>(argdic_in);
    // The check sees the arguments and result before either is converted. When it fails, nothing
    // is recorded and the caller gets the result untouched.
    if (check_args && !truth(check_args(argdic, res))) return res;
    // Only the local reference changes: a new dict made here goes into the record, while the
    // runner's later ensure step still gets its own argdic.
    if (op_mkargdic) argdic = op_mkargdic(argdic);
    // The converted result is both recorded and handed back to the caller.
    if (op_mkret) res = op_mkret(argdic, res);
    py::list oobjs;
    oobjs.append(res);
    py::dict icols;
    py::list ocols;
    // The runner writes no record for this spec, since writes_call_record() is still HookSpec's
    // no; this is the only one. The whole argdic stands as the input objects, and the final false
    // turns column names off.
    rec::write_call({tapename, icols, ocols, argdic, oobjs, argdic_repr, false});
    return res;
}

int OpSpec::traverse(visitproc visit, void *arg) {
    if (int r = HookSpec::traverse(visit, arg)) return r;
    return visit_all(visit, arg, tapename, check_args, op_mkargdic, op_mkret);
}

// ---- installation

py::object hook(py::handle h, bool falsy_is_default) {
    // A null object is how the specs mark an absent hook. For example, 0 gives null with
    // falsy_is_default, but is kept as a set hook without it.
    if (h.is_none() || (falsy_is_default && !truth(h))) return py::object();
    return py::reinterpret_borrow<py::object>(h);
}

void wrap_op(py::handle owner, py::handle f, py::handle tapename, py::handle onexception, py::handle argnames,
             py::handle check_args, py::handle mkargdic, py::handle mkret) {
    auto spec = std::make_unique<OpSpec>();
    // Without a tapename the name is read from f, so f given as a text needs an explicit tapename.
    spec->tapename = truth(tapename) ? py::reinterpret_borrow<py::object>(tapename) : attr_of(f, "__name__");
    spec->check_args = hook(check_args, true);
    spec->op_mkargdic = hook(mkargdic, true);
    spec->op_mkret = hook(mkret, true);
    spec->onexception = hook(onexception);
    spec->names = py::reinterpret_borrow<py::object>(argnames);
    install(owner, f, std::move(spec));
}

void wrap_call(py::handle owner, std::unique_ptr<CallHookSpec> spec) {
    // Keeps its own reference, because the spec is moved away in the install call that still needs
    // the name.
    py::object func_name = spec->func_name;
    py::object attr = attr_of(owner, func_name.ptr());
    if (rec::debug_enabled())
        rec::debug(strcat({py::str("wrap_call: "), owner, py::str(", "), func_name, py::str(", "), attr}));
    // Has to be set before install, which clones the spec for a property: getter and setter then
    // carry the same flag.
    spec->recover = rec::setting_true("ZUT_RECOVER_EXCEPTION");
    install(owner, func_name, std::move(spec));
}

}  // namespace wrap
}  // namespace zc
