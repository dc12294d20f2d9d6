// Env item assignment: filters, history, the duplicate test against the
// reset-pc entries, value metadata and the two thinning passes.
#include "thinning.hpp"

namespace dep {
namespace {

py::object cat(std::initializer_list<py::object> parts) {
    py::str out("");
    for (const auto &p : parts) out = py::str(out + py::str(text_of(p)));
    return std::move(out);
}

// Logs the before/after texts of a thinning pass and installs its result.
void replace_set(py::handle self, py::handle key, const py::object &old_vals, const py::object &new_vals,
                 const char *pass, bool dbg) {
    if (dbg) {
        py::object pformat = global("pformat");
        log_debug(cat({py::str(std::string("Env.__setitem__: before ") + pass + ": len="), py::int_(length(old_vals))}));
        log_debug(py::str(pformat(old_vals)));
        log_debug(cat({py::str(std::string("Env.__setitem__: after ") + pass + ": len="), py::int_(length(new_vals))}));
        log_debug(py::str(pformat(new_vals)));
    }
    // Stores into the inner mapping, so the filters and history of env_setitem do not run again.
    // The key may now hold a different set object, which makes a reference fetched earlier stale.
    env_set(attr_of(self, "env"), key, new_vals);
}

// The one-element set of a single value; an unhashable value raises a
// TypeError naming the value.
py::object as_set(py::handle vals) {
    py::object s = steal(PySet_New(nullptr));
    if (PySet_Add(s.ptr(), vals.ptr()) == 0) return s;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyObject *type, *value, *tb;
    // Only a TypeError gets here; other errors from hashing pass through unchanged. PyErr_Fetch
    // hands over three references: value goes to caught, type and tb are released below. The
    // caught error becomes the context of the new one, and PyException_SetContext steals that
    // reference, hence release().
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    py::object caught = py::reinterpret_steal<py::object>(value);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    py::object msg = py::str(caught) + py::str(" of ") + py::str(text_of(vals));
    py::object err = steal(PyObject_CallOneArg(PyExc_TypeError, msg.ptr()));
    PyException_SetContext(err.ptr(), caught.release().ptr());
    PyErr_SetObject(PyExc_TypeError, err.ptr());
    throw py::error_already_set();
}

}  // namespace

// Adds values to the set under key instead of replacing it. Each value that passes the filters
// joins the history and is tested against senv; it is then either stored or triggers duplicate
// thinning, and recursion thinning follows in both cases.
py::object env_setitem(py::object self, py::object key, py::object vals) {
    bool dbg = debug_on();
    if (dbg) log_debug(cat({py::str("Env.__setitem__: key="), key, py::str(", vals="), vals}));
    // None leaves before the key is created, so it makes no entry.
    if (vals.is_none()) return py::none();
    // PySet_Check does not accept a frozenset, so a frozenset, like a string, counts as one value.
    if (!PySet_Check(vals.ptr())) vals = as_set(vals);
    {
        py::object env = attr_of(self, "env");
        // The lookups in the loop need an entry under key; if its set is still empty at the end,
        // the entry is deleted.
        if (!contains(env, key)) env_set(env, key, steal(PySet_New(nullptr)));
    }
    Thinning *thin = thinning_of(self);
    py::object it = steal(PyObject_GetIter(vals.ptr()));
    while (PyObject *raw = PyIter_Next(it.ptr())) {
        py::object val = py::reinterpret_steal<py::object>(raw);
        if (truth(attr_of(self, "only_column_expr")) && !derived_from_column(val)) continue;
        int same = PyObject_RichCompareBool(key.ptr(), val.ptr(), Py_EQ);
        if (same < 0) throw py::error_already_set();
        if (same) continue;
        py::object lenv = attr_of(self, "lenv");
        if (PyList_Check(lenv.ptr())) {
            if (PyList_Append(lenv.ptr(), tup(key, val).ptr()) < 0) throw py::error_already_set();
        } else {
            attr_of(lenv, "append")(tup(key, val));
        }
        // senv holds the reset form, env the value itself: where the test applies, a value whose
        // reset form is already paired with key is not stored.
        py::object e = tup(key, memo_reset(thin, val));
        // With ignore_pc off, keys starting with "column:" or "table:" skip the test, so
        // "column:a" takes the storing branch even when e is in senv.
        bool tested = truth(attr_of(self, "ignore_pc")) || (!starts_with(key, "column:") && !starts_with(key, "table:"));
        bool dup = tested && contains(attr_of(self, "senv"), e);
        if (dup) {
            if (dbg) {
                log_debug(cat({py::str("Env.__setitem__: e="), e}));
                log_debug(cat({py::str("Env.__setitem__: key="), key, py::str(", val="), val}));
                log_debug(cat({py::str("Env.__setitem__: "), e, py::str(" is already in `senv`")}));
            }
            py::object cur = getitem(attr_of(self, "env"), key);
            py::object new_vals = thin_duplicates(thin, key, cur);
            if (new_vals) replace_set(self, key, cur, new_vals, "remove_duplicates", dbg);
        } else {
            if (PySet_Add(attr_of(self, "senv").ptr(), e.ptr()) < 0) throw py::error_already_set();
            if (PySet_Add(getitem(attr_of(self, "env"), key).ptr(), val.ptr()) < 0) throw py::error_already_set();
            attr_of(self, "add_value_metadata")(key);
            if (dbg) {
                log_debug(cat({py::str("Env.__setitem__: key="), key, py::str(", val="), val}));
                py::object env = attr_of(self, "env");
                log_debug(cat({py::str("Env.__setitem__: size="), py::int_(length(env)), py::str(", size of "), key,
                               py::str(": "), py::int_(length(getitem(env, key)))}));
            }
        }
        // Fetched again because duplicate thinning may have installed a new set. The null handle
        // passed below stands for no value added in this round.
        py::object cur = getitem(attr_of(self, "env"), key);
        py::object new_vals = thin_recursion(thin, key, cur, dup ? py::handle() : py::handle(val));
        if (new_vals) replace_set(self, key, cur, new_vals, "remove_recursion", dbg);
    }
    // PyIter_Next returns null both at the end and on failure; only the error flag tells them
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object env = attr_of(self, "env");
    if (length(getitem(env, key)) == 0)
        if (PyObject_DelItem(env.ptr(), key.ptr()) < 0) throw py::error_already_set();
    return py::none();
}

}  // namespace dep
