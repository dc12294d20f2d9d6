// Recording wrappers and their runner (see recorded_call.hpp and callspec.hpp).
#include "wrap/recorded_call.hpp"

#include "native.hpp"
#include "record/encode.hpp"
#include "record/exceptions.hpp"
#include "record/guard.hpp"
#include "record/rebindable.hpp"
#include "record/writers.hpp"
#include "wrap/bind.hpp"
#include "wrap/util.hpp"

namespace zc {
namespace wrap {

namespace {

namespace rec = record;

constexpr Natives native{"zut_instr.tape"};

// A plain interpreter function carrying __orig__func__ stands for that value.
py::object conv_func(PyObject *x) {
    if (!PyFunction_Check(x)) return py::reinterpret_borrow<py::object>(x);
    static PyObject *k = interned("__orig__func__");
    PyObject *v = PyObject_GetAttr(x, k);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(x);
    }
    return py::reinterpret_steal<py::object>(v);
}

// {name: text form} of the arguments, `skip` (an interned name) left out.
py::dict repr_all(py::handle argdic, PyObject *skip) {
    py::dict out;
    py::object items = iter_of(attr_of(argdic, "items")());
    while (py::object kv = next_of(items)) {
        py::object k = getitem(kv, 0);
        if (skip && PyUnicode_Check(k.ptr()) && PyUnicode_Compare(k.ptr(), skip) == 0) continue;
        setitem(out, k, rec::repr_for_record(getitem(kv, 1)));
    }
    return out;
}

// The payload of a recording wrapper.
struct RecordedCall {
    enum class Mode { call, getter, setter };
    py::object target;  // the callable; for a getter or setter, the property
    std::unique_ptr<CallSpec> spec;
    Mode mode = Mode::call;
    py::object argnames, args_var, kwargs_var;  // spec->argnames() split at installation
    bool is_init = false;

    PyObject *call(PyObject *, const CallArgs &ca) {
        return boundary([&] {
            if (mode == Mode::call) return run(target, ca);
            static PyObject *k_fget = interned("fget"), *k_fset = interned("fset");
            py::object accessor = attr_of(target, mode == Mode::getter ? k_fget : k_fset);
            if (mode == Mode::setter && accessor.is_none()) throw py::attribute_error("can't set attribute");
            return run(accessor, ca);
        });
    }

    int traverse(visitproc visit, void *arg) {
        if (int r = visit_all(visit, arg, target, argnames, args_var, kwargs_var)) return r;
        return spec ? spec->traverse(visit, arg) : 0;
    }

    py::object run(py::handle t, const CallArgs &ca) {
        if (rec::debug_enabled()) rec::debug(strcat({py::str("new_func_wrapper: "), t}));
        if (rec::guard_up()) return steal(ca.forward(t.ptr()));
        rec::DepthRaise raised(spec->depth());
        return recorded(t, ca);
    }

    // The recording call (guard already raised).
    py::object recorded(py::handle t, const CallArgs &ca) {
        CallSpec &s = *spec;
        if (rec::debug_enabled()) rec::debug(strcat({py::str("call_orig_func: "), t}));

        // Unwrap plain functions that carry their unpatched value, one level
        // deep.  The argument list and dict are only built when something
        // needs them.
        Py_ssize_t n = ca.nargs(), nkw = ca.nkw();
        bool converted = false;
        for (Py_ssize_t i = 0; i < n + nkw && !converted; ++i) converted = conv_func(ca.args[i]).ptr() != ca.args[i];
        py::object call_args, call_kwargs;
        auto materialize = [&]() {
            if (call_args) return;
            py::list args(n);
            for (Py_ssize_t i = 0; i < n; ++i) args[i] = conv_func(ca.arg(i));
            py::dict kwargs;
            for (Py_ssize_t i = 0; i < nkw; ++i)
                kwargs[ca.kwname(i)] = conv_func(ca.kwvalue(i));
            call_args = args;
            call_kwargs = kwargs;
        };
        bool rewrites = s.rewrites_args();
        if (converted || rewrites) materialize();

        py::object argdic;
        bool refused = false;  // no signature takes the arguments: the callable's own error is not absorbed
        try {
            argdic = converted ? bind_args(t, py::tuple(call_args), call_kwargs) : bind_args(t, ca.args, n, ca.kwnames);
        } catch (py::error_already_set &e) {
            // Arguments the signature refuses can still be accepted by the
            // callable itself (pandas takes deprecated positional arguments
            // with a warning): the call is bound against the undecorated
            // function, or by position, and recorded as any other.  A call that
            // no signature takes keeps the callable's own error, if any, unchanged.
            if (!e.matches(PyExc_TypeError)) throw;
            argdic = converted ? bind_refused(t, py::tuple(call_args), call_kwargs, refused)
                               : bind_refused(t, ca.args, n, ca.kwnames, refused);
        }
        if (truth(args_var) || truth(kwargs_var)) rec::global_object("update_argdic")(argdic, args_var, kwargs_var);
        argdic = s.argdic(argdic);

        py::object argdic_repr;  // made when the texts are taken or the hooks take them
        auto texts = [&]() -> py::handle {
            if (!argdic_repr && s.takes_texts()) argdic_repr = py::dict();
            return argdic_repr;
        };
        py::object res;
        try {
            bool plain = !converted;
            if (rewrites) {
                s.call_args(argdic, call_args, call_kwargs);
                plain = false;
            }
            auto call = [&]() {
                return plain ? steal(ca.forward(t.ptr())) : call_star(t, call_args, call_kwargs);
            };
            static PyObject *k_pre_repr = interned("ZUT_PRE_REPR_ENCODING");
            if (rec::setting_true(k_pre_repr)) {
                static PyObject *k_self = interned("self");
                argdic_repr = repr_all(argdic, is_init ? k_self : nullptr);
                res = call();
                if (is_init) setitem(argdic_repr, k_self, rec::repr_for_record(getitem(argdic, k_self)));
            } else {
                res = call();
            }
            res = s.result(argdic, res);
        } catch (py::error_already_set &e) {
            static PyObject *k_recover = interned("ZUT_RECOVER_EXCEPTION");
            if (refused || !e.matches(PyExc_Exception) || !s.recovers() || !rec::setting_true(k_recover))
                throw;
            materialize();
            py::object exc = rec::caught(e);
            rec::Handling handling(exc);
            rec::dump_exception(exc, "call_orig_func");  // the wrapper that absorbed it
            res = s.on_error(argdic, texts(), exc, t, call_args, call_kwargs);
        }

        if (truth(argnames)) {
            materialize();
            Py_ssize_t i = 0;
            py::object names = iter_of(argnames);
            while (py::object name = next_of(names)) {
                py::object pos = steal(PyLong_FromSsize_t(i));
                if (contains(argdic, pos)) {
                    setitem(argdic, name, getitem(argdic, pos));
                    if (PyObject_DelItem(argdic.ptr(), pos.ptr()) < 0) throw py::error_already_set();
                } else {
                    Py_ssize_t given = PyObject_Size(call_args.ptr());
                    if (given < 0) throw py::error_already_set();
                    if (i < given) setitem(argdic, name, getitem(call_args, i));
                }  // no argument at that position: the name is skipped
                ++i;
            }
        }
        if (s.writes_call_record()) {
            CallSpec::Fields f = s.fields(argdic, res);
            py::object fname = s.name();
            // A write_call bound in tape's place gets the texts as a dict, as ever.
            if (!argdic_repr && rec::rebindable::write_call.rebound()) argdic_repr = py::dict();
            rec::write_call_with_argdic({fname, f.icols, f.ocols, f.iobjs, f.oobjs, argdic_repr, f.use_name}, argdic);
        }
        res = s.act(argdic, texts(), res);
        rec::incr_counter();
        return s.ensure(argdic, texts(), res);
    }
};

py::object make_wrapper(py::object target, std::unique_ptr<CallSpec> spec, RecordedCall::Mode mode,
                        const py::tuple &split, bool is_init, const char *qualname) {
    auto payload = std::make_unique<RecordedCall>();
    payload->target = std::move(target);
    payload->spec = std::move(spec);
    payload->mode = mode;
    payload->argnames = split[0];
    payload->args_var = split[1];
    payload->kwargs_var = split[2];
    payload->is_init = is_init;
    return make_function(std::move(payload), qualname, "zut_instr.tape");
}

// inspect.Signature of positional-or-keyword parameters with these names.
py::object signature_of(std::initializer_list<const char *> names) {
    py::object inspect = import("inspect");
    py::object param = inspect.attr("Parameter");
    py::list params;
    for (const char *n : names) params.append(param(n, param.attr("POSITIONAL_OR_KEYWORD")));
    return inspect.attr("Signature")(params);
}

// Reads and writes of the original attribute descriptor, kept on the class
// under `new_name`.
py::object read_orig(py::handle new_name, py::handle self) { return attr_of(self, new_name.ptr()); }
void write_orig(py::handle new_name, py::handle self, py::handle val) {
    if (PyObject_SetAttr(self.ptr(), new_name.ptr(), val.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

void install(py::handle owner, py::handle f, std::unique_ptr<CallSpec> spec) {
    py::object orig_name, orig_func;
    if (Py_TYPE(f.ptr()) == &PyUnicode_Type) {
        orig_name = py::reinterpret_borrow<py::object>(f);
        orig_func = attr_of(owner, f.ptr());
    } else {
        orig_func = py::reinterpret_borrow<py::object>(f);
        orig_name = attr_of(f, "__name__");
    }
    py::object new_name = steal(PyNumber_Add(py::str("__zut__orig__").ptr(), py::str(orig_name).ptr()));
    bool is_init = PyUnicode_Check(orig_name.ptr()) && PyUnicode_CompareWithASCIIString(orig_name.ptr(), "__init__") == 0;
    if (rec::debug_enabled())
        rec::debug(strcat({py::str("wrap: "), owner, py::str(":"), py::type::handle_of(owner), py::str(", "), orig_name,
                           py::str(", "), orig_func}));
    py::tuple split = rec::global_object("split_args_kwargs")(spec->argnames());
    using Mode = RecordedCall::Mode;

    py::object replacement;
    PyObject *of = orig_func.ptr();
    if (Py_TYPE(of) == &PyProperty_Type) {
        py::object getter =
            make_wrapper(orig_func, spec->clone(), Mode::getter, split, is_init, "wrap.<locals>.new_func_getter");
        py::object setter =
            make_wrapper(orig_func, std::move(spec), Mode::setter, split, is_init, "wrap.<locals>.new_func_setter");
        replacement = property(getter, setter);
        // The getter stands for the property's own (what a notebook's completion
        // reads of it), once the property is made: the property has no
        // documentation text.
        py::object fget = attr_of(orig_func, "fget");
        if (!fget.is_none()) stand_for(getter, fget);
    } else if (Py_TYPE(of) == &PyGetSetDescr_Type) {
        // The unpatched descriptor stays on the class under the marker name, so
        // reading or writing that name on the instance goes through it.
        py::object reader =
            native.closure("wrap.<locals>.new_func_getter.<locals>.<lambda>", {"self"}, new_name, &read_orig);
        reader.attr("__signature__") = signature_of({"self"});
        py::object writer =
            native.closure("wrap.<locals>.new_func_setter.<locals>.<lambda>", {"self", "val"}, new_name, &write_orig);
        writer.attr("__signature__") = signature_of({"self", "val"});
        py::object getter =
            make_wrapper(reader, spec->clone(), Mode::call, split, is_init, "wrap.<locals>.new_func_getter");
        py::object setter =
            make_wrapper(writer, std::move(spec), Mode::call, split, is_init, "wrap.<locals>.new_func_setter");
        replacement = property(getter, setter);
    } else {
        replacement = make_wrapper(orig_func, std::move(spec), Mode::call, split, is_init, "wrap.<locals>.<lambda>");
        replacement.attr("__orig__func__") = orig_func;
        look_like(replacement, orig_func);
    }

    if (rec::debug_enabled())
        rec::debug(strcat({py::str("wrap: "), owner, py::str(", "), orig_name, py::str(", "), orig_func, py::str(", "),
                           replacement}));
    install(owner, orig_name, replacement);
    if (PyObject_SetAttr(owner.ptr(), new_name.ptr(), orig_func.ptr()) < 0) throw py::error_already_set();
}

CallSpec *spec_of(py::handle wrapper) {
    RecordedCall *r = payload_of<RecordedCall>(wrapper);
    return r ? r->spec.get() : nullptr;
}

}  // namespace wrap
}  // namespace zc
