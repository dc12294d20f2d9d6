// The memo of native texts (see frame_text_impl.hpp, TextMemo).
//
// A recorded program shows the same frame again and again: every column read
// and written records the table it belongs to, a call records its input and
// its output (often the same object), and a selection like df[cols] makes a
// new frame with the same cells each time.  The text is a function of what
// the layout reads: the display options, the shape, the displayed labels and
// cells, the names and the dtypes.  The key holds all of these by value, and
// objects (str cells, names) by identity while the stored entry keeps them
// alive, so that no other object can take their address; those objects are
// immutable (the layout takes no other), so the same key gives the same text.
// On a miss the key holds them until the text is kept, as the layout runs code.
#include "frame_text_impl.hpp"
#include "record/frame_text.hpp"

#include <cstring>
#include <list>
#include <string_view>
#include <unordered_map>

namespace zc {
namespace ft {

namespace {

struct Entry {
    std::string key;
    PyObject *text;                // owned
    std::vector<PyObject *> held;  // owned: the objects the key names by address
};

// The most recently used texts first; the map's views point into the entries'
// keys, which stay where they are while the entry is in the list.
struct Store {
    std::list<Entry> order;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
};

constexpr size_t kEntries = 64;

Store &store() {
    static Store *s = new Store();  // kept for the process
    return *s;
}

// Drops the references of entries already taken out of the memo.
void release(std::list<Entry> &gone) {
    for (Entry &e : gone) {
        Py_DECREF(e.text);
        for (PyObject *x : e.held) Py_DECREF(x);
    }
    gone.clear();
}

}  // namespace

TextMemo::~TextMemo() {
    if (owned_)
        for (PyObject *x : objects_) Py_DECREF(x);
}

void TextMemo::own() {
    if (owned_) return;
    for (PyObject *x : objects_) Py_INCREF(x);
    owned_ = true;
}

void TextMemo::add(long long v) { key_.append(reinterpret_cast<const char *>(&v), sizeof v); }

void TextMemo::add(const Opt &v) {
    add(v.has_value());
    add(v.value_or(0));
}

void TextMemo::add_object(PyObject *x) {
    add(static_cast<long long>(reinterpret_cast<uintptr_t>(x)));
    if (x) hold(x);
}

void TextMemo::hold(PyObject *x) {
    // A stored entry keeps its objects alive: a long str (the text shows at
    // most max_colwidth of it) is not worth keeping, so that key is not stored.
    if (PyUnicode_CheckExact(x) && PyUnicode_GET_LENGTH(x) > kMemoLongText) storable_ = false;
    objects_.push_back(x);
}

void TextMemo::add_options(const Options &o) {
    for (const Opt *v : {&o.max_rows, &o.min_rows, &o.max_columns, &o.max_colwidth, &o.max_seq_items, &o.width})
        add(*v);
    add(static_cast<long long>(o.show_dimensions));
    add(o.expand);
    add(o.precision);
    add(static_cast<long long>(o.colheader));
    add(o.nest_depth);
    add(o.terminal_columns);
    add(o.fit_columns);
    add(o.multi_sparse);
}

void TextMemo::add_values(const Values &v, const Sel &sel) {
    add(static_cast<long long>(v.kind));
    add(v.itemsize);
    size_t width = v.kind == Kind::Object ? sizeof(PyObject *) : static_cast<size_t>(v.itemsize);
    size_t at = key_.size();
    key_.resize(at + width * static_cast<size_t>(sel.size()));
    char *out = &key_[at];
    for (const Sel::Seg &g : sel.segs) {
        const char *cell = v.base + g.start * v.stride;
        if (width == 8) {
            for (Py_ssize_t i = 0; i < g.len; ++i, out += 8, cell += v.stride) {
                uint64_t x;
                std::memcpy(&x, cell, 8);
                std::memcpy(out, &x, 8);
                if (v.kind == Kind::Object && x) hold(reinterpret_cast<PyObject *>(x));
            }
        } else {
            for (Py_ssize_t i = 0; i < g.len; ++i, out += width, cell += v.stride) std::memcpy(out, cell, width);
        }
    }
}

void TextMemo::add_axis(const IndexSrc &ix, const Sel &sel) {
    add(ix.range);
    add(ix.size);
    add(ix.start);
    add(ix.step);
    add(sel.range);
    add(sel.step);
    add(static_cast<long long>(sel.segs.size()));
    for (const Sel::Seg &g : sel.segs) {
        add(g.start);
        add(g.len);
    }
    if (ix.multi()) {
        add(static_cast<long long>(ix.levels.size()));
        for (size_t l = 0; l < ix.levels.size(); ++l) add_level(ix.levels[l], ix.codes[l], sel, ix.names[l].ptr());
    } else if (!ix.range) {
        add_values(ix.values, sel);
    }
    add_object(ix.name.ptr());
}

void TextMemo::add_level(const IndexSrc &level, const Values &codes, const Sel &sel, PyObject *name) {
    add(level.range);
    add(static_cast<long long>(level.values.kind));
    add(level.size);
    for (const Sel::Seg &g : sel.segs) {
        for (Py_ssize_t i = g.start; i < g.start + g.len; ++i) {
            long long code = codes.i64(i);
            add(code);
            if (code < 0 || code >= level.size)  // the layout declines these; the key keeps its shape
                add(0);
            else if (level.range)
                add(level.value(code));
            else if (level.values.kind == Kind::Object)
                add_object(level.values.obj(code));
            else
                key_.append(level.values.base + code * level.values.stride, static_cast<size_t>(level.values.itemsize));
        }
    }
    add_object(name);
}

PyObject *TextMemo::find() {
    Store &s = store();
    auto it = s.index.find(std::string_view(key_));
    if (it == s.index.end()) {
        own();
        return nullptr;
    }
    s.order.splice(s.order.begin(), s.order, it->second);
    PyObject *text = it->second->text;
    Py_INCREF(text);
    return text;
}

void TextMemo::keep(PyObject *text) {
    own();
    Store &s = store();
    if (!storable_ || s.index.count(std::string_view(key_))) return;
    std::list<Entry> gone;
    while (s.order.size() >= kEntries) {
        s.index.erase(std::string_view(s.order.back().key));
        gone.splice(gone.begin(), s.order, std::prev(s.order.end()));
    }
    Py_INCREF(text);
    s.order.push_front(Entry{std::move(key_), text, std::move(objects_)});
    s.index.emplace(std::string_view(s.order.front().key), s.order.begin());
    key_.clear();
    objects_.clear();
    // Released once the memo is whole again: freeing an object may run code
    // (a finalizer) that shows a frame and so comes back here.
    release(gone);
}

}  // namespace ft

void forget_frame_texts() {
    ft::Store &s = ft::store();
    std::list<ft::Entry> gone;
    gone.swap(s.order);
    decltype(s.index)().swap(s.index);  // its buckets too: nothing of the memo stays on the heap
    ft::release(gone);  // after the memo is empty
}

}  // namespace zc
