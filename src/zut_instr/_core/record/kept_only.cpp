// Objects that only the package keeps alive (see kept_only.hpp).
//
// The question is the cycle collector's own, asked of a small graph: the
// object, the kept results that lead to it and what they lead to, and the
// proxies in the object's instance dict.  For each node, the references that
// come from other nodes or from the kept results are subtracted from its
// reference count; what is left comes from outside (the program's variables,
// containers, frames, anything not looked into).  The object is held only by
// the package when no node with a reference from outside leads to it.
// Leaving an object out of the graph only turns the references it holds into
// references from outside, so every limit errs towards "held".  Nodes that
// nothing outside reaches are the package's, cycles among them included: the
// program can never reach them again, and without the package the cycle
// collector would free them.
//
// Which kept results lead to the object comes from an index (KeptIndex),
// brought up to date at each question with what was kept since the one
// before: each kept object is walked once, when the index first sees it, and
// the index remembers, for every object a walk reached, which kept objects
// reach it and how many references the walks saw into it: the first question
// after many recorded calls costs the walks of what they kept.  A question
// then costs what the object's own referrers cost, and for an object that
// kept results reach, what those kept results cost: an object with more
// references than the package could account for is held at once; otherwise
// the graph takes the kept objects that reach it, walked afresh (they may
// have changed since), and, for each node held from outside that leads to
// the object, the kept objects that reach that node, until nothing is left
// to add.  A kept object that came to lead to the object only after the
// index walked it is not found: its references count as the program's.
//
// What the walks follow:
//   - containers the collector can traverse, through every reference it sees;
//   - a function: its default values, its closure cells and its attributes;
//   - a frame (a paused generator's, through the generator): its variables
//     and the values it keeps on its stack;
// and never classes, modules, code, built-in functions (they lead to
// everything), the kept results themselves, or the leaf kinds.
#include "record/kept_only.hpp"

#include "record/keep.hpp"

#include <frameobject.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace zc {
namespace record {

namespace {

// How far from a kept result (or from the object's proxies) a walk reaches,
// and how many objects one walk takes at most.
constexpr int kMaxDepth = 6;
constexpr size_t kMaxWalk = size_t(1) << 15;

// Whether the collector could ever find `o` in a container: objects of other
// kinds (texts, numbers, ...) are no nodes and lead nowhere.
inline bool collectable(PyObject *o) { return PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_HAVE_GC); }

template <class F>
int visit_trampoline(PyObject *o, void *arg) {
    if (o) (*static_cast<F *>(arg))(o);
    return 0;
}

// Calls f(referent) for each reference `x` holds for what it is: a
// function's defaults, closure and attributes (not its globals, code or
// names); a frame's variables and the values a paused frame keeps on its
// stack (not its globals, builtins, code or caller); for anything else, what
// the cycle collector sees.
template <class F>
void for_each_referent(PyObject *x, F &&f) {
    if (PyFunction_Check(x)) {
        auto *fn = reinterpret_cast<PyFunctionObject *>(x);
        for (PyObject *o : {fn->func_defaults, fn->func_kwdefaults, fn->func_closure, fn->func_dict})
            if (o) f(o);
        return;
    }
    if (PyFrame_Check(x)) {
        auto *frame = reinterpret_cast<PyFrameObject *>(x);
        PyCodeObject *code = frame->f_code;
        Py_ssize_t n =
            code->co_nlocals + PyTuple_GET_SIZE(code->co_cellvars) + PyTuple_GET_SIZE(code->co_freevars);
        for (Py_ssize_t i = 0; i < n; ++i)
            if (PyObject *v = frame->f_localsplus[i]) f(v);
        if (frame->f_stacktop)
            for (PyObject **p = frame->f_valuestack; p < frame->f_stacktop; ++p)
                if (*p) f(*p);
        if (frame->f_locals && frame->f_locals != frame->f_globals) f(frame->f_locals);
        return;
    }
    traverseproc traverse = Py_TYPE(x)->tp_traverse;
    if (traverse) traverse(x, &visit_trampoline<std::remove_reference_t<F>>, &f);
}

// Which objects a walk looks into.
struct Rules {
    PyObject *kept;
    const std::vector<PyTypeObject *> &leaves;

    bool followable(PyObject *o) const {
        if (!collectable(o) || o == kept) return false;
        PyTypeObject *type = Py_TYPE(o);
        // An untracked container holds no container (a tuple or dict of texts and numbers).
        if ((type->tp_is_gc && !type->tp_is_gc(o)) || !PyObject_GC_IsTracked(o)) return false;
        if (PyType_Check(o) || PyModule_Check(o) || PyCFunction_Check(o) || PyCode_Check(o)) return false;
        for (PyTypeObject *leaf : leaves)
            if (PyObject_TypeCheck(o, leaf)) return false;
        return true;
    }
};

// A map from objects (by address) to small values: open addressing with
// linear probing.  A pointer to a value lasts until the next insertion.
template <class V>
class ObjectMap {
  public:
    V *find(PyObject *key) {
        if (slots_.empty()) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    const V *find(PyObject *key) const { return const_cast<ObjectMap *>(this)->find(key); }

    // The value of `key`, set to `fresh` when the key is new; the flag tells
    // whether it was.
    std::pair<V *, bool> insert(PyObject *key, const V &fresh) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = home(key);
        for (; slots_[i].key; i = (i + 1) & mask_)
            if (slots_[i].key == key) return {&slots_[i].value, false};
        slots_[i] = Slot{key, fresh};
        ++size_;
        return {&slots_[i].value, true};
    }

    void erase(PyObject *key) {
        if (slots_.empty()) return;
        size_t i = home(key);
        for (; slots_[i].key != key; i = (i + 1) & mask_)
            if (!slots_[i].key) return;
        // Moves back each following entry of the run whose home does not lie
        // between the hole and the entry.
        for (size_t j = (i + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
            size_t k = home(slots_[j].key);
            bool stays = i < j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --size_;
    }

    // Empties the map; a small one keeps its room for the next use.
    void clear() {
        if (slots_.size() <= 1024) {
            std::fill(slots_.begin(), slots_.end(), Slot{});
        } else {
            std::vector<Slot>().swap(slots_);
            mask_ = 0;
            shift_ = 64;
        }
        size_ = 0;
    }

  private:
    struct Slot {
        PyObject *key = nullptr;
        V value{};
    };
    std::vector<Slot> slots_;
    size_t size_ = 0, mask_ = 0;
    int shift_ = 64;

    size_t home(PyObject *key) const {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void grow() {
        size_t n = slots_.empty() ? 64 : slots_.size() * 2;
        std::vector<Slot> old(n);
        old.swap(slots_);
        mask_ = n - 1;
        shift_ = 64;
        for (size_t m = n; m > 1; m >>= 1) --shift_;
        for (const Slot &slot : old) {
            if (!slot.key) continue;
            size_t i = home(slot.key);
            while (slots_[i].key) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }
};

// The kept results, mirrored and indexed.  It holds no reference: the list
// holds every kept object, and an object is looked into only while the list
// is seen to hold it.  The other objects it names (those the walks reached,
// and kept objects the list may have let go of since) are only compared,
// never read.
class KeptIndex {
  public:
    // A kept object.
    struct Root {
        PyObject *obj;
        Py_ssize_t count;  // how many times the list holds it (0: an unused entry)
        uint64_t last;     // the position of the last of them
        // Scratch of a question (see Graph::counted_alone).
        mutable uint64_t stamp;
        mutable bool alone;
    };

    // Brings the index up to the list as it is now: what was appended is
    // added; what keep_result released from the front is dropped; anything
    // else (the list emptied or replaced, the leaf kinds changed, a change
    // not made by appending) starts the index over.  The list counts as the
    // one mirrored when the results keep_result appended since fit past what
    // it mirrors (after those released from the front), and its first and
    // last mirrored positions hold objects at the addresses the index saw
    // there.  keep_result only appends, so a list emptied in place (del
    // kept[:], clear(), kept[:] = []) and filled again through it is shorter
    // than that, whatever it was filled with.  What the count cannot see is
    // a list emptied and filled again by other code (the program's own
    // appends, a rebound keep_result) whose first and last positions hold
    // new objects at the addresses of mirrored ones that were freed: the
    // index then answers from what it mirrored, which may count a reference
    // wrongly, and never reads an object the list does not hold.
    void sync(PyObject *kept, const std::vector<PyTypeObject *> &leaves) {
        try {
            update(kept, leaves);
        } catch (...) {
            // Out of memory half-way: the next question starts over.
            start_over(nullptr, {});
            throw;
        }
    }

    // How many times the list holds `o`.
    Py_ssize_t occurrences(PyObject *o) const {
        const uint32_t *id = ids_.find(o);
        return id ? roots_[*id].count : 0;
    }

    // How many references into `o` the walks saw (when they walked).
    Py_ssize_t references_seen(PyObject *o) const {
        const Reached *r = reached_.find(o);
        return r ? r->refs : 0;
    }

    // Calls f(root) for each kept object whose walk reached `o` and that
    // the list still holds.
    template <class F>
    void for_each_root_reaching(PyObject *o, F &&f) const {
        const Reached *r = reached_.find(o);
        if (!r) return;
        for (uint32_t l = r->head; l; l = links_[l - 1].next) {
            const Root &root = roots_[links_[l - 1].root];
            if (in_list(root)) f(root);
        }
    }

  private:
    struct Reached {
        uint32_t head = 0;  // the kept objects that reach it: links_[head - 1], ... (0: none)
        Py_ssize_t refs = 0;
    };
    struct Link {
        uint32_t root, next;
    };

    PyObject *list_ = nullptr;  // compared only
    std::vector<PyTypeObject *> leaves_;
    Releases seen_{0, 0, 0, 0};
    std::deque<PyObject *> entries_;  // the list's items, the first at position front_
    uint64_t front_ = 0;
    ObjectMap<uint32_t> ids_;  // the entry in roots_ of each kept object
    std::vector<Root> roots_;
    std::vector<uint32_t> unused_;  // entries of roots_ free for another object
    ObjectMap<Reached> reached_;
    std::vector<Link> links_;
    // A walk's scratch.
    ObjectMap<bool> seen_in_walk_;
    std::vector<std::pair<PyObject *, int>> queue_;

    void update(PyObject *kept, const std::vector<PyTypeObject *> &leaves) {
        Rules rules{kept, leaves};
        Releases now = releases();
        uint64_t gone = now.front - seen_.front, added = now.appended - seen_.appended;
        bool same = kept == list_ && leaves == leaves_ && now.all == seen_.all && now.put_back == seen_.put_back &&
                    gone <= entries_.size();
        if (same) {
            size_t left = entries_.size() - gone, size = size_t(PyList_GET_SIZE(kept));
            same = size >= left && size - left >= added &&
                   (left == 0 || (PyList_GET_ITEM(kept, 0) == entries_[gone] &&
                                  PyList_GET_ITEM(kept, left - 1) == entries_.back()));
        }
        if (!same) {
            start_over(kept, leaves);
            gone = 0;
        }
        seen_ = now;
        for (; gone > 0; --gone) drop_front();
        for (Py_ssize_t j = entries_.size(); j < PyList_GET_SIZE(kept); ++j) append(PyList_GET_ITEM(kept, j), rules);
    }

    bool in_list(const Root &root) const {
        if (root.count == 0 || root.last < front_) return false;
        uint64_t j = root.last - front_;
        return j < uint64_t(PyList_GET_SIZE(list_)) && PyList_GET_ITEM(list_, j) == root.obj;
    }

    void start_over(PyObject *kept, const std::vector<PyTypeObject *> &leaves) {
        list_ = kept;
        leaves_ = leaves;
        entries_.clear();
        front_ = 0;
        ids_.clear();
        roots_.clear();
        unused_.clear();
        reached_.clear();
        links_.clear();
    }

    void drop_front() {
        PyObject *o = entries_.front();
        entries_.pop_front();
        ++front_;
        uint32_t *id = ids_.find(o);
        if (!id) return;
        Root &root = roots_[*id];
        if (--root.count > 0) return;
        root.obj = nullptr;
        unused_.push_back(*id);
        ids_.erase(o);
    }

    void append(PyObject *o, const Rules &rules) {
        uint64_t position = front_ + entries_.size();
        entries_.push_back(o);
        uint32_t next = unused_.empty() ? static_cast<uint32_t>(roots_.size()) : unused_.back();
        auto ins = ids_.insert(o, next);
        uint32_t id = *ins.first;
        if (ins.second) {
            if (unused_.empty())
                roots_.push_back(Root{o, 0, position, 0, false});
            else
                unused_.pop_back();
            roots_[id] = Root{o, 0, position, 0, false};
        }
        ++roots_[id].count;
        roots_[id].last = position;
        if (ins.second && rules.followable(o)) walk(id, rules);
    }

    // Records what a kept object leads to, up to kMaxDepth; another kept
    // object is not walked again (its own walk covers it).
    void walk(uint32_t id, const Rules &rules) {
        PyObject *root = roots_[id].obj;
        seen_in_walk_.clear();
        queue_.clear();
        seen_in_walk_.insert(root, true);
        queue_.emplace_back(root, 0);
        for (size_t i = 0; i < queue_.size(); ++i) {
            int depth = queue_[i].second;
            for_each_referent(queue_[i].first, [&](PyObject *x) {
                if (!collectable(x) || x == rules.kept) return;
                Reached *r = reached_.insert(x, Reached{}).first;
                ++r->refs;
                if (!seen_in_walk_.insert(x, true).second) return;
                links_.push_back(Link{id, r->head});
                r->head = static_cast<uint32_t>(links_.size());
                if (depth < kMaxDepth && queue_.size() < kMaxWalk && rules.followable(x) && !ids_.find(x))
                    queue_.emplace_back(x, depth + 1);
            });
        }
    }
};

KeptIndex &kept_index() {
    static KeptIndex *index = new KeptIndex;  // for the process; it holds no Python reference
    return *index;
}

// How a node's references are followed: as for_each_referent says, or for
// the object itself and its instance dict only those that lead to the
// package's proxies (what the program stored there is the program's).
enum class Kind : unsigned char { general, target, target_dict };

struct Node {
    PyObject *obj;
    Kind kind;
    int depth;
    Py_ssize_t occurrences;  // in the kept results
    Py_ssize_t held;         // references from other nodes and from the kept results
    bool outside;            // it has references from outside
    bool reached;            // a node with references from outside leads to it
    bool asked;              // the kept objects that reach it were looked at
};

uint64_t questions = 0;

class Graph {
  public:
    Graph(PyObject *target, Rules rules, const KeptIndex &index, PyTypeObject *proxy)
        : target_(target), rules_(rules), index_(index), proxy_(proxy) {}

    bool held_only_by_kept() {
        budget_ = kMaxWalk;
        add(target_, Kind::target, 0, index_.occurrences(target_));
        if (PyObject *dict = target_dict()) {
            add(dict, Kind::target_dict, 1, index_.occurrences(dict));
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            while (PyDict_Next(dict, &pos, &key, &value))
                if (is_proxy(value)) add(value, Kind::general, 2, index_.occurrences(value));
        }
        expand();
        link();
        // More references than the package could account for: held.
        if (Py_REFCNT(target_) > nodes_[0].held + index_.references_seen(target_)) return false;
        while (true) {
            switch (reach_from_outside()) {
            case Reach::none:
                return true;
            case Reach::unclear:
                return false;
            case Reach::target:
                break;
            }
            // The nodes held from outside that lead to the object may be
            // held by kept objects not yet looked at.
            std::vector<bool> leads = leading_to_target();
            size_t nodes_before = nodes_.size();
            Py_ssize_t sole_before = sole_to_target_;
            for (uint32_t i = 0; i < leads.size(); ++i) {
                if (!leads[i] || !nodes_[i].outside || nodes_[i].asked) continue;
                nodes_[i].asked = true;
                index_.for_each_root_reaching(nodes_[i].obj, [&](const KeptIndex::Root &root) {
                    if (node_of_.find(root.obj) || counted_alone(root)) return;
                    budget_ += kMaxWalk;
                    add(root.obj, Kind::general, 0, root.count);
                });
            }
            if (nodes_.size() == nodes_before && sole_to_target_ == sole_before) return false;
            expand();
            link();
        }
    }

  private:
    PyObject *target_;
    Rules rules_;
    const KeptIndex &index_;
    PyTypeObject *proxy_;
    std::vector<Node> nodes_;
    ObjectMap<uint32_t> node_of_;
    std::vector<uint32_t> pending_;  // nodes whose references are still to be followed
    size_t budget_ = 0;              // how many nodes the graph takes at most
    // References into the object from kept objects that need no node (see counted_alone).
    Py_ssize_t sole_to_target_ = 0;
    uint64_t stamp_ = ++questions;  // marks the kept objects this question looked at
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

    // A kept object that only the kept results hold and that leads nowhere
    // but to the object and to what is not looked into (a location indexer
    // of the frame, kept once for each read) needs no node: its references
    // to the object are counted as they are, and nothing else can refer to it.
    bool counted_alone(const KeptIndex::Root &root) {
        if (Py_REFCNT(root.obj) != root.count) return false;
        // Looked at already in this question (through another node it reached).
        if (root.stamp == stamp_) return root.alone;
        root.stamp = stamp_;
        bool alone = true;
        Py_ssize_t to_target = 0;
        for_each_referent(root.obj, [&](PyObject *o) {
            if (o == target_)
                ++to_target;
            else if (rules_.followable(o))
                alone = false;
        });
        if (alone) sole_to_target_ += to_target;
        root.alone = alone;
        return alone;
    }

    // A node, or a shorter way to one already in the graph (its references
    // are then followed again, from there).
    void add(PyObject *o, Kind kind, int depth, Py_ssize_t occurrences) {
        if (uint32_t *id = node_of_.find(o)) {
            Node &n = nodes_[*id];
            if (n.kind == Kind::general && depth < n.depth) {
                n.depth = depth;
                pending_.push_back(*id);
            }
            return;
        }
        if (nodes_.size() >= budget_) return;
        uint32_t id = static_cast<uint32_t>(nodes_.size());
        node_of_.insert(o, id);
        nodes_.push_back(Node{o, kind, depth, occurrences, 0, false, false, false});
        pending_.push_back(id);
    }

    void expand() {
        for (size_t k = 0; k < pending_.size(); ++k) {
            const Node &n = nodes_[pending_[k]];
            if (n.kind != Kind::general || n.depth >= kMaxDepth) continue;
            int depth = n.depth + 1;
            for_each_referent(n.obj, [&](PyObject *o) {
                if (rules_.followable(o)) add(o, Kind::general, depth, index_.occurrences(o));
            });
        }
        pending_.clear();
    }

    // The references between nodes, and the count of those each node gets
    // from other nodes and from the kept results.
    void link() {
        edges_.clear();
        begin_.clear();
        begin_.reserve(nodes_.size() + 1);
        for (Node &n : nodes_) n.held = n.occurrences;
        nodes_[0].held += sole_to_target_;
        auto to = [&](PyObject *o) {
            if (!collectable(o)) return;
            const uint32_t *id = node_of_.find(o);
            if (!id) return;
            edges_.push_back(*id);
            ++nodes_[*id].held;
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
    }

    enum class Reach { none, target, unclear };

    // Marks what the nodes referred to from outside lead to, and tells
    // whether that includes the object (unclear when a count does not add up).
    Reach reach_from_outside() {
        std::vector<uint32_t> stack;
        for (uint32_t i = 0; i < nodes_.size(); ++i) {
            Node &n = nodes_[i];
            Py_ssize_t refs = Py_REFCNT(n.obj);
            if (n.held > refs) return Reach::unclear;  // a traversal that reports more than it holds
            n.outside = n.held < refs;
            n.reached = n.outside;
            if (n.outside) stack.push_back(i);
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
        return nodes_[0].reached ? Reach::target : Reach::none;  // node 0 is the object
    }

    // The nodes from which the object can be reached.
    std::vector<bool> leading_to_target() const {
        size_t n = nodes_.size();
        std::vector<uint32_t> in_begin(n + 1, 0), in(edges_.size());
        for (uint32_t j : edges_) ++in_begin[j + 1];
        for (size_t j = 0; j < n; ++j) in_begin[j + 1] += in_begin[j];
        {
            std::vector<uint32_t> fill(in_begin.begin(), in_begin.end() - 1);
            for (uint32_t i = 0; i < n; ++i) for_each_edge(i, [&](uint32_t j) { in[fill[j]++] = i; });
        }
        std::vector<bool> leads(n, false);
        leads[0] = true;
        std::vector<uint32_t> stack{0};
        while (!stack.empty()) {
            uint32_t j = stack.back();
            stack.pop_back();
            for (uint32_t e = in_begin[j]; e < in_begin[j + 1]; ++e) {
                uint32_t i = in[e];
                if (leads[i]) continue;
                leads[i] = true;
                stack.push_back(i);
            }
        }
        return leads;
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
    // answer comes first: it costs the running frames' variables, and pandas
    // asks on every assignment to a column of a frame the program works on.
    if (named_by_a_running_frame(obj)) return false;
    KeptIndex &index = kept_index();
    index.sync(kept, leaves);
    // Most often the kept results hold the object directly, and nothing else does.
    if (index.occurrences(obj) == Py_REFCNT(obj)) return true;
    PyObject *proxy = PyDict_GetItemWithError(state(), interned("ProxyObject"));  // borrowed
    if (!proxy && PyErr_Occurred()) throw py::error_already_set();
    PyTypeObject *proxy_type = proxy && PyType_Check(proxy) ? reinterpret_cast<PyTypeObject *>(proxy) : nullptr;
    return Graph(obj, Rules{kept, leaves}, index, proxy_type).held_only_by_kept();
}

}  // namespace record
}  // namespace zc
