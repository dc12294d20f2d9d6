// The frames that slices and columns come from.  pandas marks a selection
// (df[mask], df.loc[mask], dropna(), query(), df[["a", "b"]], ...) with a weak
// reference to the frame it was taken from (`_is_copy`), and a column it hands
// out with a weak reference to its frame (the second item of `_cacher`).  On
// assignment it asks whether that frame is still alive: alive, it warns of
// setting on a copy (or raises, under mode.chained_assignment "raise"), or
// writes the column back into the frame; gone, it drops the reference and
// says nothing.  The kept results (keep.hpp) keep every recorded frame alive,
// so the frame the program dropped long ago would still answer "alive".
//
// Before pandas reads such a reference, a frame that only the package holds
// (kept_only.hpp) is answered as gone: the reference is replaced by one whose
// object is gone, and pandas goes on exactly as for a frame that was freed.
// A frame that anything of the program still holds (sub = df[mask] with df
// in use) is left alone, and so is the warning.  The check reads only
// reference counts; when it cannot tell, or fails, pandas' own check runs on
// the reference as it was.
#include "slice_parents.hpp"

#include "record/kept_only.hpp"
#include "wrap/util.hpp"

#include <exception>
#include <vector>

namespace zp {

namespace {

struct Settle {
    py::object func;    // pandas' own method
    py::object field;   // the instance attribute that holds the reference
    bool in_pair;       // the reference is the second item of a pair held there
    py::object dead;    // a weak reference whose object is gone
    py::object leaves;  // a tuple of the classes whose instances hold no frame for the package
    std::vector<PyTypeObject *> leaf_types;

    PyObject *call(PyObject *, const zc::CallArgs &ca) {
        if (ca.nargs() >= 1) {
            try {
                settle(ca.arg(0));
            } catch (py::error_already_set &e) {
                if (!zc::is_exception(e)) {
                    e.restore();
                    return nullptr;
                }
            } catch (std::exception &) {
                // pandas answers for itself
            }
        }
        return ca.forward(func.ptr());
    }

    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, func, field, dead, leaves); }

    // Replaces the reference held by `self` when its frame is held only by the package.
    void settle(PyObject *self) {
        py::object made;     // a replacement pair, made for the label it holds
        py::object checked;  // the value whose frame was found held only by the package
        // Making the pair may start the collector, which runs code
        // (finalizers, weakref callbacks, gc.callbacks) that may rebind the
        // attribute dict or the value in it: what the pair replaces is read
        // again once it is made (the frame is asked about again only when
        // the value changed), and it is written only where nothing ran since
        // the read.  The dict and the value are held while in use.
        for (int attempt = 0; attempt < 4; ++attempt) {
            PyObject **slot = _PyObject_GetDictPtr(self);
            if (!slot || !*slot || !PyDict_Check(*slot)) return;
            py::object dict = zc::borrow(*slot);
            PyObject *found = PyDict_GetItemWithError(dict.ptr(), field.ptr());
            if (!found) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return;
            }
            py::object value = zc::borrow(found);
            PyObject *ref = value.ptr();
            if (in_pair) {
                if (!PyTuple_CheckExact(ref) || PyTuple_GET_SIZE(ref) != 2) return;
                ref = PyTuple_GET_ITEM(ref, 1);
            }
            if (!PyWeakref_CheckRef(ref)) return;
            if (!value.is(checked)) {
                PyObject *parent = PyWeakref_GET_OBJECT(ref);  // borrowed; no code runs before it is used
                if (parent == Py_None || !zc::record::kept_only(parent, leaf_types)) return;
                checked = value;
            }
            py::object replacement = dead;
            if (in_pair) {
                PyObject *label = PyTuple_GET_ITEM(value.ptr(), 0);
                if (!made || PyTuple_GET_ITEM(made.ptr(), 0) != label) {
                    made = zc::steal(PyTuple_Pack(2, label, dead.ptr()));
                    continue;
                }
                replacement = made;
            }
            if (PyDict_SetItem(dict.ptr(), field.ptr(), replacement.ptr()) < 0) throw py::error_already_set();
            return;
        }
        // Code run by each pair made changed the reference again: pandas
        // answers for itself from what is there.
    }
};

// A weak reference whose object is gone.
py::object dead_reference() {
    py::object target = zc::steal(PySet_New(nullptr));
    py::object ref = zc::steal(PyWeakref_NewRef(target.ptr(), nullptr));
    target = py::object();
    return ref;
}

void settle_before(py::handle cls, const char *name, const char *field, bool in_pair, py::handle dead,
                   py::handle leaves) {
    py::str attr(name);
    py::object orig = zc::attr_of(cls, attr.ptr());
    auto payload = std::make_unique<Settle>();
    payload->func = orig;
    payload->field = py::reinterpret_borrow<py::object>(zc::interned(field));
    payload->in_pair = in_pair;
    payload->dead = py::reinterpret_borrow<py::object>(dead);
    payload->leaves = py::reinterpret_borrow<py::object>(leaves);
    for (auto leaf : py::reinterpret_borrow<py::tuple>(leaves))
        payload->leaf_types.push_back(reinterpret_cast<PyTypeObject *>(leaf.ptr()));
    py::object made = zc::make_function(std::move(payload), name, "zut_instr.zut_pandas");
    // It answers introspection as the method it stands for.
    zc::wrap::stand_in_for(made, orig, cls, attr);
    zc::wrap::replace_keeping_original(cls, attr, orig, made);
}

}  // namespace

void install_slice_parents(py::module_ &) {
    py::object pd = global("pd");
    py::object ndframe = zc::import("pandas.core.generic").attr("NDFrame");
    py::object series = pd.attr("Series");
    py::tuple leaves = py::make_tuple(ndframe, global("np").attr("ndarray"), pd.attr("Index"));
    py::object dead = dead_reference();
    settle_before(ndframe, "_check_setitem_copy", "_is_copy", false, dead, leaves);
    settle_before(series, "_get_cacher", "_cacher", true, dead, leaves);
    settle_before(series, "_maybe_update_cacher", "_cacher", true, dead, leaves);
}

}  // namespace zp
