// zut_config: the package's settings, read once from ZUT_* environment variables.
#include <cstdio>
#include <string>

#include "native.hpp"
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

// The module's own dict; settings and helpers are looked up there at each use so
// that assignments made by other code take effect.  Kept for the process.
PyObject *g_dict = nullptr;

py::object global(const char *name) { return zc::global(g_dict, name); }

py::object env_get(py::handle name) {
    return global("os").attr("environ").attr("get")(name);
}

py::object parse_bool(py::object name, py::object dval) {
    py::object v = env_get(name);
    if (v.is_none()) return dval;
    py::object lower = v.attr("lower")();
    if (lower.equal(py::str("true")) || lower.equal(py::str("yes"))) return py::bool_(true);
    return py::bool_(v.equal(py::str("1")));
}

// The ValueError of a variable whose text is not a value of its setting; it
// names the variable, its text and the form expected.
[[noreturn]] void refuse(py::handle name, py::handle text, const char *expected) {
    PyErr_Format(PyExc_ValueError, "%S=%R: expected %s", name.ptr(), text.ptr(), expected);
    throw py::error_already_set();
}

constexpr const char *kInteger = "an integer in base 10 (digits, with an optional sign)";

// The variable's text as an integer (int(text): white space, a sign and digit
// group underscores are accepted), `dval` when it is unset; a text that does
// not convert, or a value outside [lo, hi] when bounds are given, is refused.
py::object read_int(py::handle name, py::object dval, const char *expected, const py::object &lo = py::object(),
                    const py::object &hi = py::object()) {
    py::object v = env_get(name);
    if (v.is_none()) return dval;
    PyObject *r = PyNumber_Long(v.ptr());
    if (!r) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        PyErr_Clear();
        refuse(name, v, expected);
    }
    py::object value = py::reinterpret_steal<py::object>(r);
    if ((lo && value < lo) || (hi && value > hi)) refuse(name, v, expected);
    return value;
}

py::object parse_int(py::object name, py::object dval) { return read_int(name, dval, kInteger); }

// Made-up integers are drawn from ZUT_RAND_MIN to ZUT_RAND_MAX (through their
// copies CONFIG["rand_min"] and CONFIG["rand_max"]): an empty range is refused
// naming both, at the import as at a draw.
[[noreturn]] void refuse_empty_range(py::handle lo, py::handle hi) {
    PyErr_Format(PyExc_ValueError,
                 "ZUT_RAND_MIN=%S is above ZUT_RAND_MAX=%S: with ZUT_USE_RANDINT the made-up integers are "
                 "drawn from ZUT_RAND_MIN to ZUT_RAND_MAX",
                 lo.ptr(), hi.ptr());
    throw py::error_already_set();
}

// Whether lo > hi for bounds that are numbers; other bounds are left to the
// generator to judge.
bool empty_range(py::handle lo, py::handle hi) {
    auto number = [](py::handle x) { return PyLong_Check(x.ptr()) || PyFloat_Check(x.ptr()); };
    if (!number(lo) || !number(hi)) return false;
    int above = PyObject_RichCompareBool(lo.ptr(), hi.ptr(), Py_GT);
    if (above < 0) throw py::error_already_set();
    return above != 0;
}

py::object random_value() {
    if (zc::truth(global("ZUT_USE_RANDINT"))) {
        py::object config = global("CONFIG");
        py::object lo = config["rand_min"], hi = config["rand_max"];
        if (empty_range(lo, hi)) refuse_empty_range(lo, hi);
        return global("randint")(lo, hi);
    }
    return global("randfloat")();
}

// ---- made-up values in bulk ----
//
// _random_values(n) gives the list of n values that n calls of random() would
// give, consuming the process-wide generator in exactly the same way, so the
// draws that follow are unchanged too.  As long as random(), randfloat and
// randint are the ones set up here, the values are drawn without a call of an
// interpreted function per value; otherwise random() is called n times.

// Kept for the process: the function random() made at import, and the
// standard random module's methods that randint() runs through (null when
// they are not the standard ones, which turns the bulk integers off).
PyObject *g_random = nullptr;
PyObject *g_Random = nullptr;       // the class random.Random
PyObject *g_randint = nullptr;      // random.Random.randint
PyObject *g_randrange = nullptr;    // random.Random.randrange
PyObject *g_randbelow = nullptr;    // random.Random._randbelow
PyObject *g_getrandbits = nullptr;  // random.Random.getrandbits (of _random.Random)

bool named(py::handle f, const char *module, const char *qualname) {
    py::object m = zc::getattr_or_none(f, "__module__"), q = zc::getattr_or_none(f, "__qualname__");
    return PyUnicode_Check(m.ptr()) && PyUnicode_Check(q.ptr()) &&
           PyUnicode_CompareWithASCIIString(m.ptr(), module) == 0 &&
           PyUnicode_CompareWithASCIIString(q.ptr(), qualname) == 0;
}

// A class attribute found on the type itself (no instance, no descriptor call).
PyObject *class_attr(PyObject *type, const char *name) {
    return _PyType_Lookup(reinterpret_cast<PyTypeObject *>(type), zc::interned(name));
}

void keep_random_methods(py::handle random_mod) {
    py::object cls = random_mod.attr("Random");
    if (!PyType_Check(cls.ptr())) return;
    PyObject *randint = class_attr(cls.ptr(), "randint"), *randrange = class_attr(cls.ptr(), "randrange");
    PyObject *randbelow = class_attr(cls.ptr(), "_randbelow"), *getrandbits = class_attr(cls.ptr(), "getrandbits");
    if (!randint || !randrange || !randbelow || !getrandbits) return;
    if (!named(randint, "random", "Random.randint") || !named(randrange, "random", "Random.randrange") ||
        !named(randbelow, "random", "Random._randbelow_with_getrandbits") ||
        !PyObject_TypeCheck(getrandbits, &PyMethodDescr_Type))
        return;
    for (PyObject *o : {cls.ptr(), randint, randrange, randbelow, getrandbits}) Py_INCREF(o);
    g_Random = cls.ptr();
    g_randint = randint;
    g_randrange = randrange;
    g_randbelow = randbelow;
    g_getrandbits = getrandbits;
}

// The pending signals' handlers get their turn now and then in a long run of
// draws, so an interrupt or the run's alarm is not held up.
void check_signals(Py_ssize_t i) {
    if ((i & 0xffff) == 0xffff && PyErr_CheckSignals() < 0) throw py::error_already_set();
}

py::list call_each(py::handle f, Py_ssize_t n) {
    py::list out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = PyObject_CallNoArgs(f.ptr());
        if (!v) throw py::error_already_set();
        if (PyList_Append(out.ptr(), v) < 0) {
            Py_DECREF(v);
            throw py::error_already_set();
        }
        Py_DECREF(v);
        check_signals(i);
    }
    return out;
}

// random() called n times, each time looked up anew, as the made-up values
// are drawn when something of the above was replaced.
py::list each_by_random(Py_ssize_t n) {
    py::list out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        out.append(global("random")());
        check_signals(i);
    }
    return out;
}

// The generator behind `randint` when it is the standard random.Random's own
// randint bound to an instance whose randrange, _randbelow and getrandbits are
// the standard ones too; null otherwise.
PyObject *standard_generator(py::handle randint) {
    if (!g_Random || !PyMethod_Check(randint.ptr()) || PyMethod_GET_FUNCTION(randint.ptr()) != g_randint)
        return nullptr;
    PyObject *inst = PyMethod_GET_SELF(randint.ptr());
    if (reinterpret_cast<PyObject *>(Py_TYPE(inst)) != g_Random) return nullptr;
    if (class_attr(g_Random, "randrange") != g_randrange || class_attr(g_Random, "_randbelow") != g_randbelow ||
        class_attr(g_Random, "getrandbits") != g_getrandbits)
        return nullptr;
    PyObject **dictptr = _PyObject_GetDictPtr(inst);
    if (dictptr && *dictptr)
        for (const char *name : {"randrange", "_randbelow", "getrandbits"}) {
            PyObject *v = PyDict_GetItemWithError(*dictptr, zc::interned(name));
            if (v || PyErr_Occurred()) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return nullptr;
            }
        }
    return inst;
}

// n draws of randint(lo, hi) as random.Random runs it for integer bounds with
// lo <= hi: randrange(lo, hi + 1) is lo + _randbelow(width), which draws
// getrandbits(width.bit_length()) until the bits are below the width.
py::list randint_each(py::handle inst, py::handle lo, py::handle hi, Py_ssize_t n) {
    py::object width = zc::steal(PyNumber_Subtract(zc::steal(PyNumber_Add(hi.ptr(), py::int_(1).ptr())).ptr(),
                                                   lo.ptr()));
    size_t nbits = _PyLong_NumBits(width.ptr());
    if (nbits == static_cast<size_t>(-1) && PyErr_Occurred()) throw py::error_already_set();
    py::object k = zc::steal(PyLong_FromSize_t(nbits));
    py::object getrandbits = zc::steal(PyObject_GetAttrString(inst.ptr(), "getrandbits"));
    // Small ranges are counted in C; others with the interpreter's integers.
    int overflow = 0;
    long long lo_c = PyLong_AsLongLongAndOverflow(lo.ptr(), &overflow);
    if (lo_c == -1 && PyErr_Occurred()) throw py::error_already_set();
    bool small = nbits <= 62 && !overflow && lo_c > -(1LL << 62) && lo_c < (1LL << 62);
    unsigned long long width_c = small ? PyLong_AsUnsignedLongLong(width.ptr()) : 0;
    py::list out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object value;
        for (;;) {
            py::object r = zc::steal(PyObject_CallOneArg(getrandbits.ptr(), k.ptr()));
            if (small) {
                unsigned long long r_c = PyLong_AsUnsignedLongLong(r.ptr());
                if (r_c == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
                if (r_c >= width_c) continue;
                value = zc::steal(PyLong_FromLongLong(lo_c + static_cast<long long>(r_c)));
                break;
            }
            int below = PyObject_RichCompareBool(r.ptr(), width.ptr(), Py_LT);
            if (below < 0) throw py::error_already_set();
            if (!below) continue;
            value = zc::steal(PyNumber_Add(lo.ptr(), r.ptr()));
            break;
        }
        if (PyList_Append(out.ptr(), value.ptr()) < 0) throw py::error_already_set();
        check_signals(i);
    }
    return out;
}

py::list random_values(py::object n) {
    Py_ssize_t count = PyNumber_AsSsize_t(zc::steal(PyNumber_Index(n.ptr())).ptr(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (count <= 0) return py::list();
    if (global("random").ptr() != g_random) return each_by_random(count);
    if (!zc::truth(global("ZUT_USE_RANDINT"))) {
        py::object randfloat = global("randfloat");
        // a function of the interpreter's own (the standard generator's
        // random) runs no interpreted code between two draws
        if (PyCFunction_Check(randfloat.ptr())) return call_each(randfloat, count);
        return each_by_random(count);
    }
    py::object config = global("CONFIG");
    py::object lo = config["rand_min"], hi = config["rand_max"];
    py::object randint = global("randint");  // held: it holds the generator taken from it
    PyObject *inst = standard_generator(randint);
    if (!inst || !PyLong_CheckExact(lo.ptr()) || !PyLong_CheckExact(hi.ptr())) return each_by_random(count);
    if (empty_range(lo, hi)) refuse_empty_range(lo, hi);
    return randint_each(inst, lo, hi, count);
}

enum class Kind { Bool, Int };

// The bounds of an integer setting whose value outside them cannot work.
struct Bounds {
    bool has_lo;
    long long lo, hi;
    const char *expected;  // the form of the value, for the error; "%lld" stands for hi
};
// Rows of sampled and made-up frames; 0 or less gives frames and series
// without rows.  A count of rows is the length of an index, which is at most
// the largest Py_ssize_t: any count up to it is taken.  What a count costs is
// the machine's to answer: the import of zut_pandas makes three made-up
// series of this length (some 150 bytes a row: ten million rows take 1.5 GB
// and 20 s), and a count beyond the memory fails it with MemoryError.
constexpr Bounds kRows{false, 0, PY_SSIZE_T_MAX, "a whole number of rows, at most %lld (0 or less: no rows)"};
// A time limit is armed with signal.alarm, which takes the seconds as a C int;
// 0 arms none.  A negative count of seconds has no meaning (the alarm would
// read it as a count of some 136 years, and a proxy's timer refuses it).
constexpr Bounds kSeconds{true, 0, 2147483647, "a whole number of seconds from 0 to %lld (0: no time limit)"};

struct Setting {
    const char *name;
    Kind kind;
    long dval;  // for Bool: 0/1 -> False/True, 2 -> the integer 1; for Int: the default
    bool none_default = false;
    const Bounds *bounds = nullptr;
};

std::string expected_form(const Bounds &b) {
    char text[160];
    std::snprintf(text, sizeof text, b.expected, b.hi);
    return text;
}

void read(py::module_ &m, const Setting &s) {
    py::object dval;
    if (s.none_default) {
        dval = py::none();
    } else if (s.kind == Kind::Bool) {
        dval = s.dval == 2 ? py::object(py::int_(1)) : py::object(py::bool_(s.dval != 0));
    } else {
        dval = py::int_(s.dval);
    }
    py::str name(s.name);
    if (s.kind == Kind::Bool)
        m.attr(s.name) = parse_bool(name, dval);
    else if (s.bounds)
        m.attr(s.name) = read_int(name, dval, expected_form(*s.bounds).c_str(),
                                  s.bounds->has_lo ? py::object(py::int_(s.bounds->lo)) : py::object(),
                                  py::int_(s.bounds->hi));
    else
        m.attr(s.name) = read_int(name, dval, kInteger);
}

}  // namespace

ZUT_MODULE(zut_config, m) {
    g_dict = zc::kept_module_dict(m);

    m.attr("os") = zc::import("os");
    py::object random_mod = zc::import("random");
    m.attr("randfloat") = random_mod.attr("random");
    m.attr("randint") = random_mod.attr("randint");
    m.attr("seed") = random_mod.attr("seed");

    m.def("parse_bool", &parse_bool, py::arg("name"), py::arg("dval"));
    m.def("parse_int", &parse_int, py::arg("name"), py::arg("dval"));

    for (const Setting &s : {Setting{"ZUT_RAND_SEED", Kind::Int, 0}, Setting{"ZUT_USE_RANDINT", Kind::Bool, 0},
                             Setting{"ZUT_RAND_MIN", Kind::Int, 1}, Setting{"ZUT_RAND_MAX", Kind::Int, 3},
                             Setting{"ZUT_FIXED_SEED", Kind::Bool, 1}})
        read(m, s);
    // An empty range would fail every made-up value later on, so it fails the import.
    if (zc::truth(m.attr("ZUT_USE_RANDINT")) && m.attr("ZUT_RAND_MIN") > m.attr("ZUT_RAND_MAX"))
        refuse_empty_range(m.attr("ZUT_RAND_MIN"), m.attr("ZUT_RAND_MAX"));

    if (zc::truth(m.attr("ZUT_FIXED_SEED"))) global("seed")(m.attr("ZUT_RAND_SEED"));

    py::object random_fn = zc::Natives("zut_instr.zut_config")("random", {}, &random_value);
    m.attr("random") = random_fn;
    g_random = random_fn.release().ptr();  // kept for the process
    keep_random_methods(random_mod);
    m.attr("_random_values") = zc::Natives("zut_instr.zut_config")("_random_values", {"n"}, &random_values);

    for (const Setting &s : {
             Setting{"ZUT_USE_ONLY_DUMMY_DF", Kind::Bool, 0},
             Setting{"ZUT_USE_ACTUAL_DATA", Kind::Bool, 0},
             Setting{"ZUT_USE_STRINGS_AS_COLUMN_NAMES", Kind::Bool, 1},
             Setting{"ZUT_COLUMN_NAME_MAX_LEN", Kind::Int, 20},
             Setting{"ZUT_COLUMN_NAME_MIN_LEN", Kind::Int, 2},
             Setting{"ZUT_N_SAMPLES", Kind::Int, 10, false, &kRows},
             Setting{"ZUT_TRACK_COLUMNS_FROM_CSV", Kind::Bool, 0},
             Setting{"ZUT_CSV_FILE_LOOKUP", Kind::Bool, 1},
             Setting{"ZUT_PROXY_TIMEOUT", Kind::Int, 30, false, &kSeconds},
             Setting{"ZUT_INSTR_TIMEOUT", Kind::Int, 0, true, &kSeconds},
             Setting{"ZUT_INSTR_TIMEOUT_EXITCODE", Kind::Int, 0},
         })
        read(m, s);

    py::object environ = m.attr("os").attr("environ");
    m.attr("ZUT_TRACE_OUTPUT") = environ.attr("get")("ZUT_TRACE_OUTPUT");
    m.attr("ZUT_TRACE_SIZE") = 0;
    m.attr("ZUT_PRE_REPR_ENCODING") = 0;
    py::object cobj = environ.attr("get")("ZUT_COBJ_INFO");
    m.attr("ZUT_COBJ_INFO") = zc::truth(cobj) ? cobj : py::str("_cobj_.zut.json");
    read(m, Setting{"ZUT_ATTR_CONV", Kind::Bool, 2});

    py::dict config;
    config["n_samples"] = m.attr("ZUT_N_SAMPLES");
    config["csvdir"] = ".";
    config["strings"] = py::list();
    config["use_randint"] = m.attr("ZUT_USE_RANDINT");
    config["rand_seed"] = m.attr("ZUT_RAND_SEED");
    config["rand_min"] = m.attr("ZUT_RAND_MIN");
    config["rand_max"] = m.attr("ZUT_RAND_MAX");
    m.attr("CONFIG") = config;

    for (const Setting &s : {Setting{"ZUT_COLUMN_INFERENCE", Kind::Bool, 1},
                             Setting{"ZUT_RECOVER_EXCEPTION", Kind::Bool, 1}})
        read(m, s);
    m.attr("ZUT_DEBUG") = parse_bool(py::str("ZUT_DEBUG"), parse_bool(py::str("DEBUG"), py::bool_(false)));
    m.attr("ZUT_LOGGING_LEVEL") = environ.attr("get")("ZUT_LOGGING_LEVEL");
    for (const Setting &s : {
             Setting{"ZUT_PANDAS_REDEFINE_OP", Kind::Bool, 1},
             Setting{"ZUT_NUMPY_REDEFINE_OP", Kind::Bool, 1},
             Setting{"ZUT_IGNORE_PC", Kind::Bool, 1},
             Setting{"ZUT_TRACK_CALL_BY_INSTR", Kind::Bool, 0},
             Setting{"ZUT_COMBINE_EXPRS", Kind::Bool, 0},
             Setting{"ZUT_COMBINE_CONST_EXPR", Kind::Bool, 1},
             Setting{"ZUT_MAX_NUM_PARAMS", Kind::Int, 64},
         })
        read(m, s);

    py::list listed;
    for (const char *name :
         {"ZUT_DEBUG", "ZUT_LOGGING_LEVEL", "ZUT_RAND_SEED", "ZUT_USE_RANDINT", "ZUT_RAND_MIN", "ZUT_RAND_MAX",
          "ZUT_FIXED_SEED", "ZUT_USE_ONLY_DUMMY_DF", "ZUT_USE_STRINGS_AS_COLUMN_NAMES", "ZUT_COLUMN_NAME_MIN_LEN",
          "ZUT_COLUMN_NAME_MAX_LEN", "ZUT_USE_ACTUAL_DATA", "ZUT_N_SAMPLES", "ZUT_PROXY_TIMEOUT", "ZUT_INSTR_TIMEOUT",
          "ZUT_INSTR_TIMEOUT_EXITCODE", "ZUT_TRACE_OUTPUT", "ZUT_RECOVER_EXCEPTION", "ZUT_COLUMN_INFERENCE",
          "ZUT_PANDAS_REDEFINE_OP", "ZUT_NUMPY_REDEFINE_OP", "ZUT_ATTR_CONV", "ZUT_IGNORE_PC",
          "ZUT_TRACK_CALL_BY_INSTR", "ZUT_COMBINE_EXPRS", "ZUT_COMBINE_CONST_EXPR", "ZUT_MAX_NUM_PARAMS"})
        listed.append(py::str(name));
    m.attr("ZUT_INSTR_CONFIG_VARS") = listed;
}
