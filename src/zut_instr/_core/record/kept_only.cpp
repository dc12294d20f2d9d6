// Objects that only the package keeps alive (see kept_only.hpp).
//
// The question is the cycle collector's own, asked of a small graph: the
// object, the objects the kept results lead to, and the proxies in the
// object's instance dict.  For each node, the references that come from other
// nodes or from the kept results are subtracted from its reference count;
// what is left comes from outside (the program's variables, containers,
// frames, anything not looked into).  The object is held only by the package
// when no node with a reference from outside leads to it.  Leaving an object
// out of the graph only turns the references it holds into references from
// outside, so every limit (depth, size, the kinds not looked into) errs
// towards "held".
//
// Objects that only the kept results reach would be freed at once without the
// package, unless they lie on a reference cycle: such a cycle would stay
// until the cycle collector ran, and what it leads to would still be alive.
// A cycle of such objects that leads to the object therefore counts as
// holding it.
#include "record/kept_only.hpp"

#include <frameobject.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zc {
namespace record {

namespace {

// How far from the kept results (or the object's proxies) the graph reaches,
// and how many objects it takes at most.
constexpr int kMaxDepth = 6;
constexpr size_t kMaxNodes = size_t(1) << 14;

// How a node's references are followed: every reference, or for the object
// itself and its instance dict only those that lead to the package's proxies
// (what the program stored there is the program's).
enum class Kind : unsigned char { general, target, target_dict };

struct Node {
    PyObject *obj;
    Kind kind;
    int depth;
    Py_ssize_t held;  // references from other nodes and from the kept results
    bool reached;
};

// Whether the collector could ever find `o` in a container: objects of other
// kinds (texts, numbers, ...) are no nodes and lead nowhere.
inline bool collectable(PyObject *o) { return PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_HAVE_GC); }

template <class F>
int visit_trampoline(PyObject *o, void *arg) {
    if (o) (*static_cast<F *>(arg))(o);
    return 0;
}

// Calls f(referent) for each reference the cycle collector sees in `x`.
template <class F>
void for_each_referent(PyObject *x, F &&f) {
    traverseproc traverse = Py_TYPE(x)->tp_traverse;
    if (traverse) traverse(x, &visit_trampoline<std::remove_reference_t<F>>, &f);
}

class Graph {
  public:
    Graph(PyObject *target, PyObject *kept, PyTypeObject *proxy, const std::vector<PyTypeObject *> &leaves)
        : target_(target), kept_(kept), proxy_(proxy), leaves_(leaves) {}

    bool held_only_by_kept() {
        collect();
        link();
        return !reach_from_outside() && !dropped_cycle_leads_to_target();
    }

  private:
    PyObject *target_, *kept_;
    PyTypeObject *proxy_;
    const std::vector<PyTypeObject *> &leaves_;
    std::vector<Node> nodes_;
    std::unordered_map<PyObject *, uint32_t> index_;
    // The references between nodes, once per reference: those of node i are
    // edges_[begin_[i]] to edges_[begin_[i + 1]].
    std::vector<uint32_t> edges_, begin_;

    template <class F>
    void for_each_edge(uint32_t i, F &&f) const {
        for (uint32_t e = begin_[i]; e < begin_[i + 1]; ++e) f(edges_[e]);
    }

    bool is_proxy(PyObject *o) const { return proxy_ && PyObject_TypeCheck(o, proxy_); }

    PyObject *target_dict() const {
        PyObject **slot = _PyObject_GetDictPtr(target_);
        return slot && *slot && PyDict_Check(*slot) ? *slot : nullptr;
    }

    // Objects whose references are worth following: containers the collector
    // can traverse, except classes, modules, code and its frames (they lead
    // to everything), the kept results themselves, and the leaf kinds.
    bool followable(PyObject *o) const {
        if (!collectable(o) || o == kept_) return false;
        PyTypeObject *type = Py_TYPE(o);
        // An untracked container holds no container (a tuple or dict of texts and numbers).
        if ((type->tp_is_gc && !type->tp_is_gc(o)) || !PyObject_GC_IsTracked(o)) return false;
        if (PyType_Check(o) || PyModule_Check(o) || PyFunction_Check(o) || PyCFunction_Check(o) || PyFrame_Check(o) ||
            PyCode_Check(o))
            return false;
        for (PyTypeObject *leaf : leaves_)
            if (PyObject_TypeCheck(o, leaf)) return false;
        return true;
    }

    void add(PyObject *o, Kind kind, int depth) {
        if (nodes_.size() >= kMaxNodes) return;
        if (index_.emplace(o, static_cast<uint32_t>(nodes_.size())).second)
            nodes_.push_back(Node{o, kind, depth, 0, false});
    }

    // The nodes: the object, its instance dict and the proxies in it, the
    // followable kept results, and what they lead to up to kMaxDepth.
    void collect() {
        index_.reserve(1024);
        add(target_, Kind::target, 0);
        if (PyObject *dict = target_dict()) {
            add(dict, Kind::target_dict, 1);
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            while (PyDict_Next(dict, &pos, &key, &value))
                if (is_proxy(value)) add(value, Kind::general, 2);
        }
        // What refers to the object was made after it, and kept after it
        // (when the object is kept at all).
        Py_ssize_t n = PyList_GET_SIZE(kept_), first = 0;
        while (first < n && PyList_GET_ITEM(kept_, first) != target_) ++first;
        if (first == n) first = 0;
        for (Py_ssize_t i = first; i < n; ++i) {
            PyObject *o = PyList_GET_ITEM(kept_, i);
            if (o != target_ && followable(o)) add(o, Kind::general, 0);
        }
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].kind != Kind::general || nodes_[i].depth >= kMaxDepth) continue;
            int depth = nodes_[i].depth + 1;
            for_each_referent(nodes_[i].obj, [&](PyObject *o) {
                if (followable(o)) add(o, Kind::general, depth);
            });
        }
    }

    // The references between nodes, and the count of those each node gets
    // from other nodes and from the kept results.
    void link() {
        begin_.reserve(nodes_.size() + 1);
        auto to = [&](PyObject *o) {
            if (!collectable(o)) return;
            auto it = index_.find(o);
            if (it == index_.end()) return;
            edges_.push_back(it->second);
            ++nodes_[it->second].held;
        };
        for (uint32_t i = 0; i < nodes_.size(); ++i) {
            begin_.push_back(static_cast<uint32_t>(edges_.size()));
            switch (nodes_[i].kind) {
            case Kind::general:
                for_each_referent(nodes_[i].obj, to);
                break;
            case Kind::target:
                if (PyObject *dict = target_dict()) to(dict);
                break;
            case Kind::target_dict: {
                Py_ssize_t pos = 0;
                PyObject *key, *value;
                while (PyDict_Next(nodes_[i].obj, &pos, &key, &value))
                    if (is_proxy(value)) to(value);
                break;
            }
            }
        }
        begin_.push_back(static_cast<uint32_t>(edges_.size()));
        Py_ssize_t n = PyList_GET_SIZE(kept_);
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto it = index_.find(PyList_GET_ITEM(kept_, i));
            if (it != index_.end()) ++nodes_[it->second].held;
        }
    }

    // Marks what the nodes referred to from outside lead to; true when that
    // includes the object (or when a count does not add up).
    bool reach_from_outside() {
        std::vector<uint32_t> stack;
        for (uint32_t i = 0; i < nodes_.size(); ++i) {
            Py_ssize_t refs = Py_REFCNT(nodes_[i].obj);
            if (nodes_[i].held > refs) return true;  // a traversal that reports more than it holds
            if (nodes_[i].held < refs) {
                nodes_[i].reached = true;
                stack.push_back(i);
            }
        }
        while (!stack.empty()) {
            uint32_t i = stack.back();
            stack.pop_back();
            for_each_edge(i, [&](uint32_t j) {
                if (nodes_[j].reached) return;
                nodes_[j].reached = true;
                stack.push_back(j);
            });
        }
        return nodes_[0].reached;  // node 0 is the object
    }

    // Whether the general nodes that nothing outside reaches and that lead to
    // the object hold a reference cycle among themselves.
    bool dropped_cycle_leads_to_target() {
        size_t n = nodes_.size();
        // The references into each node (the sources of the edges, grouped by target).
        std::vector<uint32_t> in_begin(n + 1, 0), in(edges_.size());
        for (uint32_t j : edges_) ++in_begin[j + 1];
        for (size_t j = 0; j < n; ++j) in_begin[j + 1] += in_begin[j];
        {
            std::vector<uint32_t> fill(in_begin.begin(), in_begin.end() - 1);
            for (uint32_t i = 0; i < n; ++i) for_each_edge(i, [&](uint32_t j) { in[fill[j]++] = i; });
        }
        auto dropped = [&](uint32_t i) { return nodes_[i].kind == Kind::general && !nodes_[i].reached; };
        // The dropped nodes that lead to the object through dropped nodes.
        std::vector<bool> leads(n, false);
        std::vector<uint32_t> stack{0};
        while (!stack.empty()) {
            uint32_t j = stack.back();
            stack.pop_back();
            for (uint32_t e = in_begin[j]; e < in_begin[j + 1]; ++e) {
                uint32_t i = in[e];
                if (leads[i] || !dropped(i)) continue;
                leads[i] = true;
                stack.push_back(i);
            }
        }
        // Peel off the nodes that no other such node refers to; what remains
        // lies on a cycle.
        std::vector<size_t> pending(n, 0);
        size_t count = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (!leads[i]) continue;
            ++count;
            for_each_edge(i, [&](uint32_t j) {
                if (leads[j]) ++pending[j];
            });
        }
        for (uint32_t i = 0; i < n; ++i)
            if (leads[i] && pending[i] == 0) stack.push_back(i);
        while (!stack.empty()) {
            uint32_t i = stack.back();
            stack.pop_back();
            --count;
            for_each_edge(i, [&](uint32_t j) {
                if (leads[j] && --pending[j] == 0) stack.push_back(j);
            });
        }
        return count != 0;
    }
};

// Whether a frame running on this thread names `obj`: a local variable, a cell,
// or a value of its globals or of its locals dict.  Such a reference is the
// program's (the package runs no Python frames), and it is the one that most
// often holds a frame (sub = df[mask] with df still in use): the graph is not
// needed then.
bool named_by_a_running_frame(PyObject *obj) {
    auto in_dict = [obj](PyObject *dict) {
        if (!dict || !PyDict_Check(dict)) return false;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &pos, &key, &value))
            if (value == obj) return true;
        return false;
    };
    PyObject *last_globals = nullptr;
    for (PyFrameObject *f = PyThreadState_GET()->frame; f; f = f->f_back) {
        PyCodeObject *code = f->f_code;
        Py_ssize_t nlocals = code->co_nlocals;
        Py_ssize_t n = nlocals + PyTuple_GET_SIZE(code->co_cellvars) + PyTuple_GET_SIZE(code->co_freevars);
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *v = f->f_localsplus[i];
            if (!v) continue;
            if (v == obj || (i >= nlocals && PyCell_Check(v) && PyCell_GET(v) == obj)) return true;
        }
        if (f->f_globals != last_globals && in_dict(f->f_globals)) return true;
        last_globals = f->f_globals;
        if (f->f_locals != f->f_globals && in_dict(f->f_locals)) return true;
    }
    return false;
}

}  // namespace

bool kept_only(PyObject *obj, const std::vector<PyTypeObject *> &leaves) {
    PyObject *kept = PyDict_GetItemWithError(state(), names().resulting_objs);  // borrowed
    if (!kept) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    if (!PyList_CheckExact(kept)) return false;
    // A variable that names the object is one of its references, so this
    // answer comes first: it costs the running frames' variables, where the
    // count below costs the whole of the kept results, and pandas asks on
    // every assignment to a column of a frame the program works on.
    if (named_by_a_running_frame(obj)) return false;
    // Most often the kept results hold the object directly, and nothing else does.
    Py_ssize_t direct = 0, n = PyList_GET_SIZE(kept);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyList_GET_ITEM(kept, i) == obj) ++direct;
    if (direct == Py_REFCNT(obj)) return true;
    PyObject *proxy = PyDict_GetItemString(state(), "ProxyObject");  // borrowed
    PyTypeObject *proxy_type = proxy && PyType_Check(proxy) ? reinterpret_cast<PyTypeObject *>(proxy) : nullptr;
    return Graph(obj, kept, proxy_type, leaves).held_only_by_kept();
}

}  // namespace record
}  // namespace zc
