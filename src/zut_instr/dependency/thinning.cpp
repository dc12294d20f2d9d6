// The incremental duplicate and recursion passes of Env item assignment.
#include "thinning.hpp"

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dep {

namespace {

struct LabelIndex {
    py::object set;            // the set this index describes
    Py_ssize_t size = -1;      // its size when last settled
    py::dict texts;            // reset text -> number of values with it
    py::dict forms;            // reset form -> number of values with it
    std::map<Py_ssize_t, std::vector<PyObject *>> by_len;    // distinct texts (keys of `texts`)
    std::map<Py_ssize_t, std::vector<PyObject *>> key_by_len;  // those containing the label's text

    void clear() {
        texts = py::dict();
        forms = py::dict();
        by_len.clear();
        key_by_len.clear();
        set = py::object();
        size = -1;
    }
};

void bump(py::dict &d, py::handle k) {
    PyObject *v = PyDict_GetItemWithError(d.ptr(), k.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    long n = v ? PyLong_AsLong(v) : 0;
    if (PyDict_SetItem(d.ptr(), k.ptr(), py::int_(n + 1).ptr()) < 0) throw py::error_already_set();
}

}  // namespace

class Thinning {
   public:
    py::dict resets;  // value -> reset form
    py::dict texts;   // reset form -> its text
    py::object weak;  // the weak reference whose callback drops this index
    py::dict label_ids;  // label -> position in `labels`
    std::vector<std::unique_ptr<LabelIndex>> labels;

    LabelIndex &index(py::handle key) {
        PyObject *id = PyDict_GetItemWithError(label_ids.ptr(), key.ptr());
        if (id) return *labels[PyLong_AsSsize_t(id)];
        if (PyErr_Occurred()) throw py::error_already_set();
        labels.emplace_back(new LabelIndex);
        if (PyDict_SetItem(label_ids.ptr(), key.ptr(), py::int_(labels.size() - 1).ptr()) < 0)
            throw py::error_already_set();
        return *labels.back();
    }

    py::object text_of_form(py::handle form) {
        PyObject *t = PyDict_GetItemWithError(texts.ptr(), form.ptr());
        if (t) return py::reinterpret_borrow<py::object>(t);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object text = str_of(form);
        if (PyDict_SetItem(texts.ptr(), form.ptr(), text.ptr()) < 0) throw py::error_already_set();
        return text;
    }

    // Adds a kept value's text and form to the label's index.
    void add(LabelIndex &ix, py::handle key, const py::object &form, const py::object &text) {
        bump(ix.forms, form);
        int had = PyDict_Contains(ix.texts.ptr(), text.ptr());
        if (had < 0) throw py::error_already_set();
        bump(ix.texts, text);
        if (had) return;
        // The index borrows the text from the `texts` dict, which keeps it.
        PyObject *kept = text.ptr();
        Py_ssize_t len = PyUnicode_GET_LENGTH(kept);
        ix.by_len[len].push_back(kept);
        int c = PyUnicode_Contains(kept, key.ptr());
        if (c < 0) throw py::error_already_set();
        if (c) ix.key_by_len[len].push_back(kept);
    }

    // Whether a kept text is "the same" as `text` for the recursion test.
    bool has_partner(LabelIndex &ix, py::handle key, const py::object &text) {
        Py_ssize_t lt = PyUnicode_GET_LENGTH(text.ptr()), lk = PyUnicode_GET_LENGTH(key.ptr());
        // Kept texts shorter than `text`: they must contain the label's text.
        for (auto &entry : ix.key_by_len) {
            Py_ssize_t le = entry.first;
            if (le >= lt) break;
            if (le <= lk || (lt - le) % (le - lk) != 0) continue;
            for (PyObject *e : entry.second)
                if (is_same_text(text, py::reinterpret_borrow<py::object>(e), key)) return true;
        }
        // Longer kept texts: `text` must contain the label's text.
        if (lt > lk) {
            int c = PyUnicode_Contains(text.ptr(), key.ptr());
            if (c < 0) throw py::error_already_set();
            if (c) {
                Py_ssize_t top = ix.by_len.empty() ? 0 : ix.by_len.rbegin()->first;
                for (Py_ssize_t len = lt + (lt - lk); len <= top; len += lt - lk) {
                    auto it = ix.by_len.find(len);
                    if (it == ix.by_len.end()) continue;
                    for (PyObject *e : it->second)
                        if (is_same_text(text, py::reinterpret_borrow<py::object>(e), key)) return true;
                }
            }
        }
        return false;  // equal lengths: only an equal text, which is never the same
    }

    // The recursion pass over the whole set, rebuilding the label's index.
    py::object full_pass(LabelIndex &ix, py::handle key, py::handle vals) {
        ix.clear();
        py::object res = new_set();
        for (auto v : recursion_order(vals)) {
            py::object form = memo_reset(this, v);
            py::object text = text_of_form(form);
            int seen = PyDict_Contains(ix.texts.ptr(), text.ptr());
            if (seen < 0) throw py::error_already_set();
            if (seen) {
                // An equal text is "the same" only when it is the label's own text.
                int is_key = PyObject_RichCompareBool(text.ptr(), key.ptr(), Py_EQ);
                if (is_key < 0) throw py::error_already_set();
                if (is_key) continue;
            } else if (has_partner(ix, key, text)) {
                continue;
            }
            if (PySet_Add(res.ptr(), v.ptr()) < 0) throw py::error_already_set();
            add(ix, key, form, text);
        }
        return res;
    }
};

namespace {

std::unordered_map<PyObject *, Thinning *> *g_indexes = new std::unordered_map<PyObject *, Thinning *>();

bool fast_road(py::handle key) {
    return PyUnicode_CheckExact(key.ptr()) && !g_orig.reset_pc.rebound() && !g_orig.remove_recursion.rebound() &&
           !g_orig.remove_duplicates.rebound();
}

// The weak reference callback of an Env's index: drops the index.  The state
// is the Env's address (an int, so the Env is not kept alive by it).
py::object drop_index(py::handle owner_address, py::object /*ref: held for the call*/) {
    PyObject *owner = static_cast<PyObject *>(PyLong_AsVoidPtr(owner_address.ptr()));
    if (!owner && PyErr_Occurred()) throw py::error_already_set();
    auto found = g_indexes->find(owner);
    if (found == g_indexes->end()) return py::none();
    Thinning *t = found->second;
    g_indexes->erase(found);
    // The index's reference to the weak reference goes with it, and so the
    // weak reference and this callback are freed too: the interpreter has
    // already detached the callback, and the reference is an argument of
    // this call, held until it returns.
    delete t;
    return py::none();
}

}  // namespace

Thinning *thinning_of(py::handle env) {
    auto it = g_indexes->find(env.ptr());
    if (it != g_indexes->end()) return it->second;
    PyObject *owner = env.ptr();
    py::object drop = native.closure("thinning_of.<locals>.drop", {"ref"}, steal(PyLong_FromVoidPtr(owner)), &drop_index);
    PyObject *weak = PyWeakref_NewRef(owner, drop.ptr());
    if (!weak) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();  // an object without weak references: the plain passes run
        return nullptr;
    }
    auto *t = new Thinning;
    t->weak = py::reinterpret_steal<py::object>(weak);
    (*g_indexes)[owner] = t;
    return t;
}

py::object memo_reset(Thinning *t, py::handle val) {
    if (!t || g_orig.reset_pc.rebound()) return reset_pc(val);
    if (!PyTuple_Check(val.ptr())) return py::reinterpret_borrow<py::object>(val);
    PyObject *hit = PyDict_GetItemWithError(t->resets.ptr(), val.ptr());
    if (hit) return py::reinterpret_borrow<py::object>(hit);
    if (PyErr_Occurred()) {
        // An unhashable value: no memo, the plain reset reports what it must.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return reset_pc(val);
    }
    py::object form = reset_pc(val);
    if (PyDict_SetItem(t->resets.ptr(), val.ptr(), form.ptr()) < 0) throw py::error_already_set();
    return form;
}

py::object thin_duplicates(Thinning *t, py::handle key, py::handle cur) {
    if (t && fast_road(key)) {
        LabelIndex &ix = t->index(key);
        Py_ssize_t n = length(cur);
        if (ix.set.ptr() == cur.ptr() && ix.size == n && py::len(ix.forms) == static_cast<size_t>(n))
            return py::object();  // every value has its own reset form
    }
    py::object new_vals = remove_duplicates(cur);
    if (length(new_vals) == length(cur)) return py::object();
    if (t) t->index(key).clear();
    return new_vals;
}

py::object thin_recursion(Thinning *t, py::handle key, py::handle cur, py::handle added) {
    if (!t || !fast_road(key)) {
        py::object new_vals = remove_recursion(cur, key);
        if (t && PyUnicode_Check(key.ptr())) t->index(key).clear();
        return length(new_vals) == length(cur) ? py::object() : new_vals;
    }
    LabelIndex &ix = t->index(key);
    Py_ssize_t n = length(cur);
    if (ix.set.ptr() == cur.ptr()) {
        if (ix.size == n) return py::object();  // nothing new since the last pass
        if (added && ix.size + 1 == n) {
            py::object form = memo_reset(t, added);
            py::object text = t->text_of_form(form);
            int same_key = PyObject_RichCompareBool(text.ptr(), key.ptr(), Py_EQ);
            if (same_key < 0) throw py::error_already_set();
            int seen = PyDict_Contains(ix.texts.ptr(), text.ptr());
            if (seen < 0) throw py::error_already_set();
            if (!same_key && (seen || !t->has_partner(ix, key, text))) {
                t->add(ix, key, form, text);
                ix.size = n;
                return py::object();
            }
        }
    }
    py::object res = t->full_pass(ix, key, cur);
    Py_ssize_t m = length(res);
    ix.size = m;
    if (m == n) {
        ix.set = py::reinterpret_borrow<py::object>(cur);
        return py::object();
    }
    ix.set = res;
    return res;
}

}  // namespace dep
