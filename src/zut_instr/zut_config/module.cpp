// zut_config: the package's settings, read once from ZUT_* environment variables.
#include "native.hpp"
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

// The module's own dict; settings and helpers are looked up there at each use so
// that assignments made by other code take effect.  Borrowed for the life of the
// process (modules are never unloaded).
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
    if (lo && (value < lo || value > hi)) refuse(name, v, expected);
    return value;
}

py::object parse_int(py::object name, py::object dval) { return read_int(name, dval, kInteger); }

py::object random_value() {
    if (zc::truth(global("ZUT_USE_RANDINT"))) {
        py::object config = global("CONFIG");
        return global("randint")(config["rand_min"], config["rand_max"]);
    }
    return global("randfloat")();
}

enum class Kind { Bool, Int };

// The bounds of an integer setting whose value outside them cannot work.
struct Bounds {
    long long lo, hi;
    const char *expected;  // the form of the value, for the error
};
// Rows of sampled and made-up frames: the import alone makes three made-up
// series of this length, so a length beyond ten million would exhaust the
// memory of an ordinary machine (after a long wait) instead of working.
constexpr Bounds kRows{0, 10000000, "a number of rows from 0 to 10000000"};
// A time limit is armed with signal.alarm and signal.setitimer, which take
// the seconds as a C int; 0 arms none.
constexpr Bounds kSeconds{0, 2147483647, "a whole number of seconds from 0 to 2147483647 (0: no time limit)"};

struct Setting {
    const char *name;
    Kind kind;
    long dval;  // for Bool: 0/1 -> False/True, 2 -> the integer 1; for Int: the default
    bool none_default = false;
    const Bounds *bounds = nullptr;
};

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
        m.attr(s.name) = read_int(name, dval, s.bounds->expected, py::int_(s.bounds->lo), py::int_(s.bounds->hi));
    else
        m.attr(s.name) = read_int(name, dval, kInteger);
}

}  // namespace

ZUT_MODULE(zut_config, m) {
    g_dict = m.attr("__dict__").ptr();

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

    if (zc::truth(m.attr("ZUT_FIXED_SEED"))) global("seed")(m.attr("ZUT_RAND_SEED"));

    m.attr("random") = zc::Natives("zut_instr.zut_config")("random", {}, &random_value);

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
