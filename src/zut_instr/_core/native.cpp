// Native functions: parameter tables, argument matching and the function
// payload (see native.hpp).
#include "native.hpp"

#include <cstring>
#include <stdexcept>

namespace zc {

namespace {

std::string trimmed(const std::string &s) {
    // Only spaces are stripped. A text of nothing but spaces comes back empty, since b is then
    // npos and must not reach substr.
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

[[noreturn]] void bad_table(const std::string &fname, const std::string &why) {
    throw std::invalid_argument("parameter table of " + fname + ": " + why);
}

// The value of a default written in a parameter table.
py::object literal(const std::string &fname, const std::string &text) {
    if (text == "None") return py::none();
    if (text == "True") return py::bool_(true);
    if (text == "False") return py::bool_(false);
    if (text == "()") return py::tuple();
    // The size test keeps a lone quote character from serving as both its own start and end. The
    // text between the quotes is taken as written, with no escape sequences.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
        return py::str(text.substr(1, text.size() - 2));
    // Integers are tried before floats because the float character set contains this one: "-1"
    // must become the int -1, not -1.0. The test looks at characters only, so a malformed number
    // such as "1-2" gets here and raises Python's ValueError.
    if (!text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos)
        return steal(PyLong_FromString(text.c_str(), nullptr, 10));
    if (!text.empty() && text.find_first_not_of("+-0123456789.e") == std::string::npos) {
        py::str t(text);
        return steal(PyFloat_FromString(t.ptr()));
    }
    bad_table(fname, "unsupported default " + text);
}

// Needs a pending Python error, which the thrown exception takes over.
[[noreturn]] void fail() { throw py::error_already_set(); }

}  // namespace

// Reads the entries once, from left to right, and turns the markers into index limits over names.
// For {"a", "/", "b=1", "*", "c"} names holds a, b, c, npos_only is 1 and npositional is 2: a is
// positional-only, b goes either way, c is keyword-only.
ParamTable::ParamTable(const char *qualname, const std::vector<const char *> &params, NativeStyle style) {
    const char *dot = std::strrchr(qualname, '.');
    name = dot ? dot + 1 : qualname;
    bool kw_only = false, seen_default = false;
    std::string sig;
    for (const char *raw : params) {
        std::string p = trimmed(raw);
        if (!sig.empty()) sig += ", ";
        sig += p;
        if (varkw) bad_table(name, "**kwargs must come last");
        if (p == "/") {
            if (kw_only || npos_only) bad_table(name, "misplaced /");
            npos_only = static_cast<Py_ssize_t>(names.size());
            continue;
        }
        // Matches a bare * and *args alike, and leaves ** to the next test. Both end the
        // positional parameters, but only the named form collects surplus arguments.
        if (p == "*" || (p.size() > 1 && p[0] == '*' && p[1] != '*')) {
            if (kw_only) bad_table(name, "two * entries");
            kw_only = true;
            npositional = static_cast<Py_ssize_t>(names.size());
            varargs = p != "*";
            continue;
        }
        if (p.compare(0, 2, "**") == 0) {
            varkw = true;
            continue;
        }
        bool skip = p[0] == '~';
        if (skip) {
            p = p.substr(1);
            // The ~ is a mark of the table and must not show in the signature. It sits just before
            // the text that was appended last: with sig "a, ~b=1" and p now "b=1", index 7 - 3 - 1
            // = 3 is erased.
            sig.erase(sig.size() - p.size() - 1, 1);
        }
        unused.push_back(skip);
        size_t eq = p.find('=');
        std::string pname = trimmed(p.substr(0, eq));
        // Interning lets find_name match most keywords by address alone.
        PyObject *interned_name = PyUnicode_InternFromString(pname.c_str());  // kept for the process
        if (!interned_name) fail();
        names.push_back(interned_name);
        if (eq != std::string::npos) {
            defaults.push_back(literal(name, trimmed(p.substr(eq + 1))));
            seen_default = true;
        } else {
            // After a * the order is free, as in Python, because keyword-only parameters are
            // matched by name.
            if (seen_default && !kw_only) bad_table(name, "a required parameter after one with a default");
            // A null object marks a required parameter and keeps defaults at the same indices as
            // names.
            defaults.emplace_back();
        }
    }
    if (!kw_only) npositional = static_cast<Py_ssize_t>(names.size());
    // NativeFunction::call parses into a fixed array of kMaxSlots pointers, so a larger table has
    // to be refused here.
    if (slots() > kMaxSlots) bad_table(name, "too many parameters");
    text = "(" + sig + ")";
    // In the compiled style a table with one required positional parameter takes no keywords at
    // all, even without a "/" entry. Tables that fit none of these shapes keep the general form.
    if (style == NativeStyle::compiled && !varkw) {
        if (names.empty())
            form = varargs ? Form::star_args : Form::no_args;
        else if (names.size() == 1 && !varargs && npositional == 1 && !defaults[0])
            form = Form::one_arg;
    }
}

// The number of slots left once drop_unused has run, which is what the C++ function must accept.
size_t ParamTable::passed() const {
    size_t n = slots();
    for (bool u : unused) n -= u;
    return n;
}

void ParamTable::drop_unused(PyObject **out) const {
    // Compacts in place. The write index never passes the read index, so no pointer is overwritten
    // before it is read: for (a, ~b, *args) the slots [A, B, R] become A, R. The slots after the
    // names have no entry in unused and are kept.
    size_t to = 0;
    for (size_t from = 0; from < slots(); ++from)
        if (from >= unused.size() || !unused[from]) out[to++] = out[from];
}

py::object ParamTable::positional_defaults() const {
    py::list values;
    // The constructor lets no required positional parameter follow one with a default, so these
    // values belong to the last positional parameters, as __defaults__ expects: (a, b=1, c=2)
    // gives (1, 2).
    for (Py_ssize_t i = 0; i < npositional; ++i)
        if (defaults[i]) values.append(defaults[i]);
    if (values.empty()) return py::none();
    return steal(PyList_AsTuple(values.ptr()));
}

py::object ParamTable::keyword_defaults() const {
    py::dict values;
    for (size_t i = static_cast<size_t>(npositional); i < names.size(); ++i)
        if (defaults[i]) values[py::handle(names[i])] = defaults[i];
    if (values.empty()) return py::none();
    return values;
}

int ParamTable::traverse(visitproc visit, void *arg) const {
    // Only the defaults are reported to the collector. The names are strings, which refer to no
    // other object and so cannot be part of a cycle.
    for (const auto &d : defaults)
        if (d) Py_VISIT(d.ptr());
    return 0;
}

namespace {

// The index of the named parameter `key` among [from, to), or -1.
Py_ssize_t find_name(const std::vector<PyObject *> &names, PyObject *key, Py_ssize_t from, Py_ssize_t to) {
    // The first pass compares addresses only, which is enough for interned keywords. Texts are
    // compared just when that fails, for a keyword string built at run time.
    for (Py_ssize_t i = from; i < to; ++i)
        if (names[i] == key) return i;
    for (Py_ssize_t i = from; i < to; ++i) {
        int eq = PyUnicode_Compare(names[i], key);
        // -1 means both "sorts before" and "failed", so only a pending error tells them apart.
        if (eq == -1 && PyErr_Occurred()) fail();
        if (eq == 0) return i;
    }
    return -1;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as the interpreter lists missing arguments.
std::string quoted_list(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // With two names the separator is " and "; with three, i = 1 gives ", " and i = 2 gives ",
        // and ".
        if (i) out += names.size() == 2 ? " and " : i + 1 == names.size() ? ", and " : ", ";
        out += "'" + names[i] + "'";
    }
    return out;
}

}  // namespace

void ParamTable::missing(const std::vector<Py_ssize_t> &which, bool positional) const {
    // Takes indices into names, at least one, and never returns.
    std::vector<std::string> texts;
    for (Py_ssize_t i : which) {
        const char *utf8 = PyUnicode_AsUTF8(names[i]);
        if (!utf8) fail();
        texts.emplace_back(utf8);
    }
    std::string list = quoted_list(texts);
    PyErr_Format(PyExc_TypeError, "%s() missing %zd required %s argument%s: %s", name.c_str(),
                 static_cast<Py_ssize_t>(which.size()), positional ? "positional" : "keyword-only",
                 which.size() == 1 ? "" : "s", list.c_str());
    fail();
}

// The special forms of the compiled style: no argument, exactly one by
// position, or any number by position.
void ParamTable::parse_compiled_form(const CallArgs &ca, PyObject **out, py::object &rest_args) const {
    const char *fname = name.c_str();
    const Py_ssize_t nargs = ca.nargs(), nkw = ca.nkw();
    if (form == Form::star_args) {
        for (Py_ssize_t k = 0; k < nkw; ++k)
            if (!PyUnicode_Check(ca.kwname(k))) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", fname);
                fail();
            }
        if (nkw) {
            // Of several keywords, the last one passed is named.
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, ca.kwname(nkw - 1));
            fail();
        }
        // This form has no named parameters, so the collected tuple is slot 0. The slot only
        // borrows it; the caller's rest_args keeps it alive.
        rest_args = ca.pos();
        out[0] = rest_args.ptr();
        return;
    }
    // Checked before the argument count, so a call wrong in both ways is told about its keywords.
    if (nkw) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", fname);
        fail();
    }
    if (form == Form::no_args) {
        if (nargs == 0) return;
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", fname, nargs);
        fail();
    }
    if (nargs != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", fname, nargs);
        fail();
    }
    out[0] = ca.arg(0);
}

// Fills the slots in a fixed order: positional arguments, keywords, then defaults. The pointers in
// out are borrowed from the call's arguments, the table's defaults, rest_args or rest_kwargs, so
// all of these must outlive their use.
void ParamTable::parse(const CallArgs &ca, PyObject **out, py::object &rest_args, py::object &rest_kwargs) const {
    if (form != Form::general) return parse_compiled_form(ca, out, rest_args);
    const char *fname = name.c_str();
    const Py_ssize_t nnamed = static_cast<Py_ssize_t>(names.size());
    const Py_ssize_t nargs = ca.nargs();
    // Null means "not given yet"; the duplicate test and the filling in of defaults both rely on
    // it.
    for (Py_ssize_t i = 0; i < nnamed; ++i) out[i] = nullptr;
    Py_ssize_t taken = nargs;
    if (nargs > npositional) {
        if (!varargs) {
            Py_ssize_t nrequired = 0;
            // Counts the required parameters to choose the wording. For (a, b=1) called with three
            // arguments nrequired is 1 and npositional 2, giving "takes from 1 to 2 positional
            // arguments but 3 were given".
            for (Py_ssize_t i = 0; i < npositional; ++i) nrequired += !defaults[i];
            if (nrequired == npositional)
                PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", fname,
                             npositional, npositional == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
            else
                PyErr_Format(PyExc_TypeError, "%s() takes from %zd to %zd positional arguments but %zd were given",
                             fname, nrequired, npositional, nargs);
            fail();
        }
        taken = npositional;
        rest_args = steal(PyTuple_New(nargs - npositional));
        for (Py_ssize_t i = npositional; i < nargs; ++i) {
            // PyTuple_SET_ITEM takes over a reference, while the call's arguments are only
            // borrowed.
            Py_INCREF(ca.arg(i));
            PyTuple_SET_ITEM(rest_args.ptr(), i - npositional, ca.arg(i));
        }
    } else if (varargs) {
        rest_args = steal(PyTuple_New(0));
    }
    for (Py_ssize_t i = 0; i < taken; ++i) out[i] = ca.arg(i);
    for (Py_ssize_t k = 0, nkw = ca.nkw(); k < nkw; ++k) {
        PyObject *key = ca.kwname(k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", fname);
            fail();
        }
        // Positional-only names are left out of the search, so with (a, /, **kw) a keyword a goes
        // into kw instead of clashing with the parameter.
        Py_ssize_t i = find_name(names, key, npos_only, nnamed);
        if (i < 0) {
            if (varkw) {
                if (!rest_kwargs) rest_kwargs = steal(PyDict_New());
                if (PyDict_SetItem(rest_kwargs.ptr(), key, ca.kwvalue(k)) < 0) fail();
                continue;
            }
            // Reached only without **kwargs; this second search just picks the more precise
            // message.
            if (find_name(names, key, 0, npos_only) >= 0)
                PyErr_Format(PyExc_TypeError,
                             "%s() got some positional-only arguments passed as keyword arguments: '%U'", fname, key);
            else
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
            fail();
        }
        // The slot was filled by position or by an earlier keyword, as in f(1, a=2) for a
        // parameter a.
        if (out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", fname, key);
            fail();
        }
        out[i] = ca.kwvalue(k);
    }
    if (varkw && !rest_kwargs) rest_kwargs = steal(PyDict_New());
    bool complete = true;
    // Defaults come after the keywords; filled in earlier, they would make each keyword for such a
    // parameter look like a duplicate.
    for (Py_ssize_t i = 0; i < nnamed; ++i) {
        if (out[i]) continue;
        if (defaults[i])
            out[i] = defaults[i].ptr();
        else
            complete = false;
    }
    if (!complete) {
        // The interpreter names every missing positional argument, else every
        // missing keyword-only one.
        std::vector<Py_ssize_t> absent_positional, absent_keyword;
        for (Py_ssize_t i = 0; i < nnamed; ++i)
            if (!out[i]) (i < npositional ? absent_positional : absent_keyword).push_back(i);
        if (!absent_positional.empty()) missing(absent_positional, true);
        missing(absent_keyword, false);
    }
    // The collected arguments follow the named slots. varargs counts as 0 or 1 here: with two
    // names, **kwargs is slot 3 after *args and slot 2 without it.
    if (varargs) out[nnamed] = rest_args.ptr();
    if (varkw) out[nnamed + varargs] = rest_kwargs.ptr();
}

namespace {

// The payload of a native function: its table, its C++ function and, for a
// closure, its state.
struct NativeFunction {
    ParamTable table;
    native_detail::ErasedFn fn;
    native_detail::Invoker invoke;
    // A raw function skips the table when called and gets the call's arguments as they came, with
    // null for the slots.
    bool raw;
    py::object state;  // null unless a closure
    bool has_unused;

    PyObject *call(PyObject *, const CallArgs &args) {
        try {
            if (raw) return invoke(fn, state.ptr(), nullptr, args);
            PyObject *slots[kMaxSlots];
            // Declared outside parse because the slots borrow from them until invoke returns.
            py::object rest_args, rest_kwargs;
            table.parse(args, slots, rest_args, rest_kwargs);
            if (has_unused) table.drop_unused(slots);
            return invoke(fn, state.ptr(), slots, args);
        } catch (abi::__forced_unwind &) {
            // The forced unwinding of a thread that is being ended is not an error to hand to
            // Python, so it is caught ahead of the general clause.
            thread_exit_caught();
        } catch (...) {
            set_error_from_current_exception();
        }
        return nullptr;
    }

    int traverse(visitproc visit, void *arg) {
        if (int r = table.traverse(visit, arg)) return r;
        return visit_all(visit, arg, state);
    }
};

}  // namespace

namespace native_detail {

py::object make(const char *module, NativeStyle style, const char *qualname, const std::vector<const char *> &params,
                ErasedFn fn, Invoker invoke, size_t nparams, bool raw, py::handle state, const char *doc) {
    auto payload = std::make_unique<NativeFunction>(NativeFunction{
        ParamTable(qualname, params, style), fn, invoke, raw, py::reinterpret_borrow<py::object>(state), false});
    payload->has_unused = payload->table.passed() != payload->table.slots();
    // Parameters marked ~ are not counted, so {"a", "~b", "*args"} needs a function of two
    // parameters. A mismatch shows when the function is made, not at its first call.
    if (!raw && payload->table.passed() != nparams)
        throw std::invalid_argument(std::string("parameter table of ") + qualname + " does not match its function");
    // The text and both sets of defaults are taken out before the payload is moved into the
    // function object.
    std::string text = payload->table.text;
    py::object defaults = payload->table.positional_defaults();
    py::object kwdefaults = payload->table.keyword_defaults();
    py::object f = make_function(std::move(payload), qualname, module);
    set_text_signature(f, text.c_str());
    if (doc) f.attr("__doc__") = py::str(doc);
    f.attr("__defaults__") = defaults;
    f.attr("__kwdefaults__") = kwdefaults;
    return f;
}

// The name is what follows the last dot, so "A.b" is bound as "b". A dict target is written by
// key, anything else by attribute. Neither call takes over the reference, so f can be returned for
// further use.
py::object bind(py::handle target, const char *qualname, py::object f) {
    const char *dot = std::strrchr(qualname, '.');
    const char *name = dot ? dot + 1 : qualname;
    int rc = PyDict_Check(target.ptr()) ? PyDict_SetItemString(target.ptr(), name, f.ptr())
                                        : PyObject_SetAttrString(target.ptr(), name, f.ptr());
    if (rc < 0) throw py::error_already_set();
    return f;
}

}  // namespace native_detail

py::object static_method(py::handle f) { return steal(PyStaticMethod_New(f.ptr())); }

// Null both for an object that has no such payload and for a native function without state. The
// result is borrowed from the payload, so f must stay alive while it is used.
PyObject *native_state(py::handle f) {
    NativeFunction *n = payload_of<NativeFunction>(f);
    return n ? n->state.ptr() : nullptr;
}

}  // namespace zc
