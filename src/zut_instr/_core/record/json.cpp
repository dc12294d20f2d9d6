// JSON text of records: ZUTJSONEncoder and dumps.
//
// The text is written here, in one pass into one buffer, and is the same,
// byte for byte, as json.dumps(obj, cls=ZUTJSONEncoder) with the standard
// options: ", " and ": " separators, ASCII escapes, float repr, NaN and
// Infinity as bare words, keys coerced to texts, tuples as arrays, the same
// errors for unsupported keys, circular structures and deep nesting.
//
// One difference is deliberate: a value that no rule can write (a pandas
// Timestamp used as a column label, pd.NA, ...) is written as its str() text
// instead of failing, so that recording never breaks the observed program.
#include "record/json.hpp"

#include "record/encode.hpp"
#include "record/guard.hpp"
#include "record/natives.hpp"
#include "record/rebindable.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zc {
namespace record {

namespace {

PyObject *g_encoder_cls = nullptr;   // ZUTJSONEncoder (kept for the process)
PyObject *g_default_meth = nullptr;  // its own `default`, as stored in the class (kept for the process)

[[noreturn]] void rethrow() { throw py::error_already_set(); }
[[noreturn]] void raise(PyObject *type, const char *msg) {
    PyErr_SetString(type, msg);
    throw py::error_already_set();
}
PyObject *check(PyObject *p) {
    if (!p) rethrow();
    return p;
}

bool isinstance_of(PyObject *obj, PyObject *module, const char *name) {
    PyObject *cls = PyObject_GetAttrString(module, name);
    if (!cls) rethrow();
    int r = PyObject_IsInstance(obj, cls);
    Py_DECREF(cls);
    if (r < 0) rethrow();
    return r;
}

// The conversions of ZUTJSONEncoder.default.  Returns a new reference, or null
// (without an error set) when no conversion applies.
PyObject *convert(PyObject *obj) {
    static PyObject *k_np = interned("np"), *k_pd = interned("pd");
    // Held: isinstance() may run the object's own code (a __class__ property).
    py::object np = global_object(k_np);
    if (isinstance_of(obj, np.ptr(), "integer")) return check(PyNumber_Long(obj));
    if (isinstance_of(obj, np.ptr(), "floating")) return check(PyNumber_Float(obj));
    if (isinstance_of(obj, np.ptr(), "bool_")) {
        int t = PyObject_IsTrue(obj);
        if (t < 0) rethrow();
        return PyBool_FromLong(t);
    }
    if (isinstance_of(obj, np.ptr(), "ndarray")) return check(PyObject_CallMethod(obj, "tolist", nullptr));
    py::object pd = global_object(k_pd);
    if (isinstance_of(obj, pd.ptr(), "Series") || isinstance_of(obj, pd.ptr(), "DataFrame")) {
        py::object values = steal(PyObject_GetAttrString(obj, "values"));
        return check(PyObject_CallMethod(values.ptr(), "tolist", nullptr));
    }
    return nullptr;
}

[[noreturn]] void not_serializable(PyObject *obj) {
    py::object cls = steal(PyObject_GetAttrString(obj, "__class__"));
    py::object name = steal(PyObject_GetAttrString(cls.ptr(), "__name__"));
    PyErr_Format(PyExc_TypeError, "Object of type %S is not JSON serializable", name.ptr());
    rethrow();
}

// The text buffer and the marks of the containers being written, kept
// between texts so that a record's text costs no allocation but its result.
struct Buffers {
    std::string out;
    std::vector<PyObject *> marks;
    bool in_use = false;
};
Buffers &shared_buffers() {
    static Buffers *b = new Buffers();  // kept for the process
    return *b;
}

class Writer {
  public:
    // default_fn: a callable to use for unknown values instead of the
    // package's conversions (a subclass or replaced `default`), or null.
    // One text is written at a time with the shared buffers; a nested one
    // (from a replaced `default` that writes JSON itself) gets its own.
    Writer(bool lenient, PyObject *default_fn)
        : own_(shared_buffers().in_use ? new Buffers() : nullptr),
          bufs_(own_ ? *own_ : shared_buffers()),
          out_(bufs_.out),
          marks_(bufs_.marks),
          lenient_(lenient),
          default_fn_(default_fn) {
        bufs_.in_use = true;
        out_.clear();
        marks_.clear();
        if (out_.capacity() < 512) out_.reserve(512);
    }
    ~Writer() {
        bufs_.in_use = false;
        if (out_.capacity() > (1u << 16)) std::string().swap(out_);  // a large text does not stay held
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void value(PyObject *o) {
        // Long texts (a big value list) stay interruptible: a pending signal
        // handler (Ctrl-C, the run alarm) runs every so many values.
        if (++count_ % 65536 == 0 && PyErr_CheckSignals() < 0) rethrow();
        if (o == Py_None) {
            put("null");
        } else if (o == Py_True) {
            put("true");
        } else if (o == Py_False) {
            put("false");
        } else if (PyUnicode_Check(o)) {
            string(o);
        } else if (PyLong_Check(o)) {
            integer(o);
        } else if (PyFloat_Check(o)) {
            floating(PyFloat_AS_DOUBLE(o));
        } else if (PyList_Check(o) || PyTuple_Check(o)) {
            Nested n;
            list(o);
        } else if (PyDict_Check(o)) {
            Nested n;
            dict(o);
        } else {
            other(o);
        }
    }

    py::object result() const {
        PyObject *s = PyUnicode_New(static_cast<Py_ssize_t>(out_.size()), 127);
        if (!s) rethrow();
        memcpy(PyUnicode_DATA(s), out_.data(), out_.size());
        return steal(s);
    }

  private:
    struct Nested {
        Nested() {
            if (Py_EnterRecursiveCall(" while encoding a JSON object")) rethrow();
        }
        ~Nested() { Py_LeaveRecursiveCall(); }
    };

    // The containers being written, outermost first: meeting one of them
    // again inside itself is a cycle.
    struct Mark {
        Mark(std::vector<PyObject *> &marks, PyObject *o) : marks_(marks) {
            for (PyObject *m : marks_)
                if (m == o) raise(PyExc_ValueError, "Circular reference detected");
            marks_.push_back(o);
        }
        ~Mark() { marks_.pop_back(); }
        std::vector<PyObject *> &marks_;
    };

    void hex4(unsigned c) {
        static const char digits[] = "0123456789abcdef";
        char buf[6] = {'\\', 'u', digits[(c >> 12) & 0xf], digits[(c >> 8) & 0xf], digits[(c >> 4) & 0xf],
                       digits[c & 0xf]};
        out_.append(buf, 6);
    }

    void escape(Py_UCS4 c) {
        switch (c) {
        case '\\': put("\\\\"); break;
        case '"': put("\\\""); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default:
            if (c >= 0x10000) {
                unsigned v = c - 0x10000;
                hex4(0xd800 | ((v >> 10) & 0x3ff));
                hex4(0xdc00 | (v & 0x3ff));
            } else {
                hex4(c);
            }
        }
    }

    static bool plain(Py_UCS4 c) { return c >= ' ' && c <= '~' && c != '\\' && c != '"'; }

    void string(PyObject *s) {
        if (PyUnicode_READY(s) < 0) rethrow();
        Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        int kind = PyUnicode_KIND(s);
        const void *data = PyUnicode_DATA(s);
        out_ += '"';
        if (kind == PyUnicode_1BYTE_KIND) {
            const unsigned char *p = static_cast<const unsigned char *>(data);
            Py_ssize_t run = 0;
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (plain(p[i])) continue;
                out_.append(reinterpret_cast<const char *>(p + run), static_cast<size_t>(i - run));
                escape(p[i]);
                run = i + 1;
            }
            out_.append(reinterpret_cast<const char *>(p + run), static_cast<size_t>(n - run));
        } else {
            for (Py_ssize_t i = 0; i < n; ++i) {
                Py_UCS4 c = PyUnicode_READ(kind, data, i);
                if (plain(c))
                    out_ += static_cast<char>(c);
                else
                    escape(c);
            }
        }
        out_ += '"';
    }

    void ascii(PyObject *text) {  // appends a text known to be ASCII (a repr of a number)
        Py_ssize_t n;
        const char *p = PyUnicode_AsUTF8AndSize(text, &n);
        if (!p) rethrow();
        out_.append(p, static_cast<size_t>(n));
    }

    void integer(PyObject *o) {
        if (PyLong_CheckExact(o)) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
            if (!overflow) {
                if (v == -1 && PyErr_Occurred()) rethrow();
                char buf[24];
                char *end = buf + sizeof buf, *p = end;
                unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                do {
                    *--p = static_cast<char>('0' + u % 10);
                    u /= 10;
                } while (u);
                if (v < 0) *--p = '-';
                out_.append(p, static_cast<size_t>(end - p));
                return;
            }
        }
        py::object text = steal(PyLong_Type.tp_repr(o));  // int.__repr__, also for int subclasses
        ascii(text.ptr());
    }

    void floating(double d) {
        if (std::isnan(d)) {
            put("NaN");
        } else if (std::isinf(d)) {
            if (d > 0)
                put("Infinity");
            else
                put("-Infinity");
        } else {
            char *buf = PyOS_double_to_string(d, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
            if (!buf) rethrow();
            out_ += buf;
            PyMem_Free(buf);
        }
    }

    void list(PyObject *o) {
        py::object seq = (PyList_CheckExact(o) || PyTuple_CheckExact(o))
                             ? borrow(o)
                             : steal(PySequence_Fast(o, "_iterencode_list needs a sequence"));
        if (PySequence_Fast_GET_SIZE(seq.ptr()) == 0) {
            put("[]");
            return;
        }
        Mark mark(marks_, o);
        out_ += '[';
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
            if (i) put(", ");
            py::object item = borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i));
            value(item.ptr());
        }
        out_ += ']';
    }

    void key(PyObject *k) {
        if (PyUnicode_Check(k)) {
            string(k);
            return;
        }
        out_ += '"';
        if (PyFloat_Check(k)) {
            floating(PyFloat_AS_DOUBLE(k));
        } else if (k == Py_True) {
            put("true");
        } else if (k == Py_False) {
            put("false");
        } else if (k == Py_None) {
            put("null");
        } else if (PyLong_Check(k)) {
            integer(k);
        } else {
            PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s", Py_TYPE(k)->tp_name);
            rethrow();
        }
        out_ += '"';
    }

    void item(bool &first, PyObject *k, PyObject *v) {
        if (!first) put(", ");
        first = false;
        key(k);
        put(": ");
        value(v);
    }

    void dict(PyObject *o) {
        if (PyDict_GET_SIZE(o) == 0) {
            put("{}");
            return;
        }
        Mark mark(marks_, o);
        out_ += '{';
        bool first = true;
        if (PyDict_CheckExact(o)) {
            Py_ssize_t pos = 0;
            PyObject *k, *v;
            while (PyDict_Next(o, &pos, &k, &v)) {
                py::object kk = borrow(k), vv = borrow(v);
                item(first, kk.ptr(), vv.ptr());
            }
        } else {
            py::object items = steal(PyMapping_Items(o));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
                // Held while its value is written: that runs code (str(), a
                // default) which may change the list, and items() may have
                // handed out the mapping's own.  The pair holds its key and value.
                py::object pair = borrow(PyList_GET_ITEM(items.ptr(), i));
                if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2)
                    raise(PyExc_ValueError, "items must return tuples of 2");
                item(first, PyTuple_GET_ITEM(pair.ptr(), 0), PyTuple_GET_ITEM(pair.ptr(), 1));
            }
        }
        out_ += '}';
    }

    void other(PyObject *o) {
        Mark mark(marks_, o);
        py::object conv;
        if (default_fn_) {
            PyObject *r = PyObject_CallOneArg(default_fn_, o);
            if (!r) {
                if (!lenient_ || !PyErr_ExceptionMatches(PyExc_TypeError)) rethrow();
                PyErr_Clear();
            }
            conv = py::reinterpret_steal<py::object>(r);
        } else {
            conv = py::reinterpret_steal<py::object>(convert(o));
            if (!conv && !lenient_) not_serializable(o);
        }
        if (!conv) {
            py::object text = steal(PyObject_Str(o));
            string(text.ptr());
            return;
        }
        Nested n;
        value(conv.ptr());
    }

    template <size_t N>
    void put(const char (&literal)[N]) {
        out_.append(literal, N - 1);
    }

    std::unique_ptr<Buffers> own_;
    Buffers &bufs_;
    std::string &out_;
    std::vector<PyObject *> &marks_;
    unsigned long count_ = 0;
    bool lenient_;
    PyObject *default_fn_;
};

// ZUTJSONEncoder.default(self, obj)
py::object default_method(py::handle self, py::handle obj) {
    PyObject *conv = convert(obj.ptr());
    if (conv) return steal(conv);
    // The base class's default raises the standard TypeError.
    py::object base = attr_of(global("json"), "JSONEncoder");
    py::object base_default = attr_of(base, "default");
    return steal(PyObject_CallFunctionObjArgs(base_default.ptr(), self.ptr(), obj.ptr(), nullptr));
}

}  // namespace

py::object dumps_own(py::handle obj) {
    NoInstr guard;
    // A subclass or a replaced `default` takes part as json.dumps would call it.
    static PyObject *k_encoder = interned("ZUTJSONEncoder"), *k_default = interned("default");
    py::object cls = global_object(k_encoder);  // held: making an instance runs its code
    py::object default_fn;
    bool own = false;
    if (cls.ptr() == g_encoder_cls) {
        PyObject *d = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject *>(cls.ptr())->tp_dict, k_default);
        if (!d && PyErr_Occurred()) throw py::error_already_set();
        own = d == g_default_meth;
    }
    if (!own) {
        py::object enc = steal(PyObject_CallNoArgs(cls.ptr()));
        default_fn = attr_of(enc, k_default);
    }
    Writer w(true, default_fn.ptr());
    w.value(obj.ptr());
    return w.result();
}

py::object dumps(py::handle obj) {
    if (py::object res = rebindable::call_if_rebound(rebindable::dumps, obj)) return res;
    return dumps_own(obj);
}

namespace {

// A value whose text is written without running any code of its own: a text,
// a number, True, False or None.
bool plain_value(PyObject *v) {
    return v == Py_None || PyUnicode_Check(v) || PyLong_Check(v) || PyFloat_Check(v);
}

// A plain value, or a list or tuple of plain values (a shape, a label of a
// MultiIndex, a list of column names).
bool plain_label(PyObject *v) {
    if (plain_value(v)) return true;
    if (!PyList_CheckExact(v) && !PyTuple_CheckExact(v)) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v); ++i)
        if (!plain_value(PySequence_Fast_GET_ITEM(v, i))) return false;
    return true;
}

}  // namespace

py::object recordable(py::handle value) {
    if (plain_label(value.ptr())) return borrow(value.ptr());
    try {
        Writer trial(true, nullptr);
        trial.value(value.ptr());
        return borrow(value.ptr());
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return unrepresentable(e);
    }
}

py::object recordable_items(py::handle list) {
    if (!PyList_CheckExact(list.ptr())) return recordable(list);
    py::object out = borrow(list.ptr());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(out.ptr()); ++i) {
        PyObject *item = PyList_GET_ITEM(out.ptr(), i);
        if (plain_label(item)) continue;
        py::object held = borrow(item);
        py::object safe = recordable(held);
        if (safe.ptr() == item) continue;
        if (out.ptr() == list.ptr()) out = steal(PyList_GetSlice(list.ptr(), 0, PyList_GET_SIZE(list.ptr())));
        if (i >= PyList_GET_SIZE(out.ptr())) break;
        PyList_SetItem(out.ptr(), i, safe.release().ptr());
    }
    return out;
}

py::object make_encoder_class(py::handle base) {
    py::dict ns;
    g_default_meth = tape_native.def(ns, "ZUTJSONEncoder.default", {"self", "obj"}, &default_method).inc_ref().ptr();
    py::object cls = make_class("ZUTJSONEncoder", tape_native.module(), py::make_tuple(base), ns);
    g_encoder_cls = cls.inc_ref().ptr();
    return cls;
}

}  // namespace record
}  // namespace zc
