// Cell and label texts of the native frame text, following pandas' array
// formatters: integers with a sign column, floats at the display precision
// with common trailing zeros trimmed (or in scientific notation when values
// are too small or too large), bools, str objects, and datetimes at the
// finest resolution any displayed value needs.
#include "frame_text_impl.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace zc {
namespace ft {

namespace {

// Python's format(x, " .{digits}f") / " .{digits}e".
Text float_text(double x, int digits, char code) {
    char *s = PyOS_double_to_string(x, code, digits, 0, nullptr);
    if (!s) throw py::error_already_set();
    Text out;
    if (s[0] != '-') out += ' ';
    out += s;
    PyMem_Free(s);
    return out;
}

Text int_text(long long x) { return x < 0 ? std::to_string(x) : " " + std::to_string(x); }

// Floats of a column or index: fixed notation at `digits` decimals with the
// trailing zeros all values share trimmed; scientific notation when a value
// would show as zero, or when the fixed texts grow long because of large
// values.  NaN shows as "NaN" (" NaN" for left-justified labels).
Column float_cells(const Values &v, const Sel &rows, int digits, bool left) {
    Py_ssize_t n = rows.size();
    std::vector<double> x(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) x[i] = v.f64(rows.at(i));
    const Text na = left ? " NaN" : "NaN";
    auto render = [&](char code) {
        Column c;
        c.reserve(x.size());
        for (double d : x) c.push_back(std::isnan(d) ? na : float_text(d, digits, code));
        trim_float_zeros(c);
        return c;
    };
    Column c = render('f');
    bool too_long = !c.empty() && max_width(c) > digits + 6;
    // The comparisons run in the array's own precision, as numpy runs them.
    const double small = std::pow(10.0, -digits);
    bool large = false, tiny = false;
    for (double d : x) {
        if (v.itemsize == 4) {
            float a = std::fabs(static_cast<float>(d));
            large = large || a > 1e6f;
            tiny = tiny || (a < static_cast<float>(small) && a > 0.0f);
        } else {
            double a = std::fabs(d);
            large = large || a > 1e6;
            tiny = tiny || (a < small && a > 0.0);
        }
    }
    if (tiny || (too_long && large)) c = render('e');
    return c;
}

// The text of a float object in an object column: fixed notation at the
// display precision, trailing zeros trimmed on its own.
Text lone_float_text(double x, int digits) {
    Text s = float_text(x, digits, 'f');
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s += '0';
    return s;
}

Text escaped(PyObject *s) { return thing_text(s, true); }

// Cells of an object column: str (escaped), None, floats, ints, bools and
// numpy dtypes.
Column object_cells(const Values &v, const Sel &rows, int digits) {
    Column c;
    Py_ssize_t n = rows.size();
    c.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *x = v.obj(rows.at(i));
        if (!x) unsupported();
        py::object hold = py::reinterpret_borrow<py::object>(x);
        if (PyUnicode_CheckExact(x)) {
            c.push_back(" " + escaped(x));
        } else if (x == Py_None) {
            c.push_back(" None");
        } else if (PyFloat_CheckExact(x)) {
            double d = PyFloat_AS_DOUBLE(x);
            c.push_back(std::isnan(d) ? " NaN" : lone_float_text(d, digits));
        } else if (PyLong_CheckExact(x) || PyBool_Check(x)) {
            c.push_back(" " + thing_text(x, false));
        } else if (is_numpy_dtype(x)) {
            PyObject *s = PyObject_Str(x);
            if (!s) throw py::error_already_set();
            c.push_back(" " + escaped(py::reinterpret_steal<py::object>(s).ptr()));
        } else {
            unsupported();
        }
    }
    return c;
}

// ---- datetimes --------------------------------------------------------------

constexpr long long kNaT = LLONG_MIN;
constexpr long long kNsPerDay = 86400LL * 1000000000LL;

struct Stamp {
    long long year;
    int month, day, hour, min, sec;
    long long us, ps;
};

Stamp stamp_of(long long ns) {
    long long days = ns / kNsPerDay, rem = ns % kNsPerDay;
    if (rem < 0) {
        rem += kNsPerDay;
        days -= 1;
    }
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    Stamp s;
    s.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    s.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    s.year = yoe + era * 400 + (s.month <= 2);
    s.hour = static_cast<int>(rem / 3600000000000LL);
    rem %= 3600000000000LL;
    s.min = static_cast<int>(rem / 60000000000LL);
    rem %= 60000000000LL;
    s.sec = static_cast<int>(rem / 1000000000LL);
    rem %= 1000000000LL;
    s.us = rem / 1000;
    s.ps = (rem % 1000) * 1000;
    return s;
}

Text two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

Text digits_of(long long v, int n) {
    char b[32];
    std::snprintf(b, sizeof b, "%0*lld", n, v);
    return b;
}

// Dates alone when every value is a midnight; otherwise date and time with
// as many fractional digits as the finest value needs.
Column datetime_cells(const Values &v, const Sel &rows) {
    Py_ssize_t n = rows.size();
    std::vector<long long> x(static_cast<size_t>(n));
    bool dates_only = true;
    int finest = 3;  // 0 ns, 1 us, 2 ms, 3 seconds or coarser
    for (Py_ssize_t i = 0; i < n; ++i) {
        x[i] = v.i64(rows.at(i));
        if (x[i] == kNaT) continue;
        if (x[i] % kNsPerDay != 0) dates_only = false;
        Stamp s = stamp_of(x[i]);
        int r = s.ps != 0 ? 0 : s.us != 0 ? (s.us % 1000 == 0 ? 2 : 1) : 3;
        finest = std::min(finest, r);
    }
    Column c;
    c.reserve(x.size());
    for (long long ns : x) {
        if (ns == kNaT) {
            c.push_back("NaT");
            continue;
        }
        Stamp s = stamp_of(ns);
        Text t = std::to_string(s.year) + "-" + two(s.month) + "-" + two(s.day);
        if (!dates_only) {
            t += " " + two(s.hour) + ":" + two(s.min) + ":" + two(s.sec);
            if (finest == 0)
                t += "." + digits_of(s.ps / 1000 + s.us * 1000, 9);
            else if (finest == 1)
                t += "." + digits_of(s.us, 6);
            else if (finest == 2)
                t += "." + digits_of(s.us / 1000, 3);
        }
        c.push_back(std::move(t));
    }
    return c;
}

// str(Timestamp): the fraction shows when there is one, to the microsecond
// or, when there are nanoseconds, to the nanosecond.
Text timestamp_text(long long ns) {
    if (ns == kNaT) return "NaT";
    Stamp s = stamp_of(ns);
    Text t = std::to_string(s.year) + "-" + two(s.month) + "-" + two(s.day) + " " + two(s.hour) + ":" +
             two(s.min) + ":" + two(s.sec);
    if (s.ps)
        t += "." + digits_of(s.ps / 1000 + s.us * 1000, 9);
    else if (s.us)
        t += "." + digits_of(s.us, 6);
    return t;
}

// The texts format_array gives before fixing the width; `left` is the
// left-justified form index labels use.
Column raw_cells(const Values &v, const Sel &rows, const Options &o, bool left) {
    Py_ssize_t n = rows.size();
    Column c;
    switch (v.kind) {
        case Kind::Int:
            for (Py_ssize_t i = 0; i < n; ++i) c.push_back(int_text(v.i64(rows.at(i))));
            return c;
        case Kind::UInt:
            for (Py_ssize_t i = 0; i < n; ++i) c.push_back(" " + std::to_string(v.u64(rows.at(i))));
            return c;
        case Kind::Bool:
            for (Py_ssize_t i = 0; i < n; ++i) c.push_back(v.b(rows.at(i)) ? " True" : " False");
            return c;
        case Kind::Float:
            return float_cells(v, rows, o.precision, left);
        case Kind::Object:
            return object_cells(v, rows, o.precision);
        case Kind::Datetime:
            return datetime_cells(v, rows);
    }
    unsupported();
}

// Labels of an object index: str (escaped), ints, bools, None and NaN; at
// least one str, so that pandas keeps the labels as objects.
Column object_labels(const Values &v, const Sel &sel) {
    Py_ssize_t n = sel.size();
    bool any_str = false, any_nan = false, nul_end = false;
    for (Py_ssize_t i = 0; i < n; ++i) any_str = any_str || PyUnicode_CheckExact(v.obj(sel.at(i)));
    if (n && !any_str) unsupported();
    Column c;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *x = v.obj(sel.at(i));
        if (!x) unsupported();
        py::object hold = py::reinterpret_borrow<py::object>(x);
        if (PyUnicode_CheckExact(x)) {
            c.push_back(escaped(x));
            nul_end = nul_end || (!c.back().empty() && c.back().back() == '\0');
        } else if (PyFloat_CheckExact(x) && std::isnan(PyFloat_AS_DOUBLE(x))) {
            c.push_back("NaN");
            any_nan = true;
        } else if (x == Py_None || PyLong_CheckExact(x) || PyBool_Check(x)) {
            c.push_back(thing_text(x, false));
        } else {
            unsupported();
        }
    }
    if (any_nan && nul_end) unsupported();  // numpy's str arrays drop trailing NULs there
    return c;
}

}  // namespace

Column format_values(const Values &v, const Sel &rows, const Options &o) {
    Column c = raw_cells(v, rows, o, false);
    fixed_width(c, Just::Right, std::nullopt, o.max_colwidth);
    return c;
}

Column format_labels(const IndexSrc &ix, const Sel &sel, const Options &o) {
    Py_ssize_t n = sel.size();
    Column c;
    if (ix.range && sel.range) {
        // A RangeIndex pads its labels on the right to its widest end.
        if (!n) return c;
        size_t w = std::max(std::to_string(ix.value(sel.at(0))).size(),
                            std::to_string(ix.value(sel.at(n - 1))).size());
        for (Py_ssize_t i = 0; i < n; ++i) c.push_back(pad(std::to_string(ix.value(sel.at(i))), w, Just::Left));
        return c;
    }
    if (ix.range) {
        for (Py_ssize_t i = 0; i < n; ++i) c.push_back(int_text(ix.value(sel.at(i))));
    } else if (ix.values.kind == Kind::Object) {
        return object_labels(ix.values, sel);
    } else if (ix.values.kind == Kind::Datetime) {
        return datetime_cells(ix.values, sel);
    } else {
        c = raw_cells(ix.values, sel, o, true);
    }
    fixed_width(c, Just::Left, std::nullopt, o.max_colwidth);
    trim_front(c);
    return c;
}

Text index_summary(const IndexSrc &ix, const Options &o) {
    if (o.nest_depth <= 0 || ix.multi()) unsupported();  // pandas prints the index object itself then
    long long n = ix.size;
    long long nitems = truthy(o.max_seq_items) ? *o.max_seq_items : n;
    long long k = std::max(0LL, std::min(nitems, n));
    Text body;
    for (long long i = 0; i < k; ++i) {
        if (i) body += ", ";
        if (ix.range) {
            body += std::to_string(ix.value(i));
            continue;
        }
        const Values &v = ix.values;
        switch (v.kind) {
            case Kind::Int: body += std::to_string(v.i64(i)); break;
            case Kind::UInt: body += std::to_string(v.u64(i)); break;
            case Kind::Float: body += float_repr(v.f64(i)); break;
            case Kind::Bool: body += v.b(i) ? "True" : "False"; break;
            case Kind::Datetime: body += timestamp_text(v.i64(i)); break;
            case Kind::Object: {
                PyObject *x = v.obj(i);
                if (!x) unsupported();
                py::object hold = py::reinterpret_borrow<py::object>(x);
                body += thing_text(x, false);
                break;
            }
        }
    }
    if (nitems < n) body += ", ...";
    return "[" + body + "]";
}

Text dtype_name(const Values &v) {
    PyObject *name = PyObject_GetAttr(v.descr, interned("name"));
    if (!name) throw py::error_already_set();
    return utf8(py::reinterpret_steal<py::object>(name).ptr());
}

}  // namespace ft
}  // namespace zc
