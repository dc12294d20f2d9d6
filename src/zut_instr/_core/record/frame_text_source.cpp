// Reading pandas objects and display options for the native frame text.
//
// Everything is read from the objects' own storage (the block manager, the
// numpy buffers, the index objects and pandas' option registry) without
// calling pandas methods: those cost time and, under instrumentation, could
// be recorded.  Only types the native form knows are accepted; anything else
// is Unsupported.
#include "frame_text_impl.hpp"

#include <pybind11/numpy.h>

#include <cstring>
#include <unordered_map>

namespace zc {
namespace ft {

namespace {

// ---- the pandas and numpy types ---------------------------------------------

struct Types {
    // The PyObject pointers here are strong references obtained through loaded_attr. ndarray and
    // descr are copied from numpy's C API table without a reference of their own, which is why the
    // cleanup loop in types() passes over them.
    PyObject *frame, *series, *block_manager, *single_manager, *datetime_array;
    PyObject *range_index, *index, *int64_index, *uint64_index, *float64_index, *datetime_index;
    PyTypeObject *ndarray, *descr;
    PyObject *np_integer;
};

// A module's attribute when the module is already imported; NULL otherwise.
PyObject *loaded_attr(const char *module, const char *name) {
    // Looking in sys.modules instead of importing means that asking for a type never starts an
    // import of pandas or numpy.
    PyObject *mod = PyDict_GetItemWithError(PyImport_GetModuleDict(), interned(module));  // borrowed
    if (!mod) {
        PyErr_Clear();
        return nullptr;
    }
    // The caller owns the reference returned. A failed lookup gives null with the Python error
    // cleared, so null can simply be tested and nothing stays pending.
    PyObject *v = PyObject_GetAttr(mod, interned(name));
    if (!v) PyErr_Clear();
    return v;
}

// The one pandas release whose console formatter the native form reproduces
// (and is checked against); under any other, repr() gives every text.
constexpr const char *kPandasVersion = "1.5.3";

// Whether the imported pandas reports that release: 1 yes, 0 another one,
// -1 not known yet (pandas still importing).
int version_matches(PyObject *pandas) {
    PyObject *v = PyObject_GetAttr(pandas, interned("__version__"));
    if (!v) {
        PyErr_Clear();
        return -1;
    }
    int same = PyUnicode_Check(v) && PyUnicode_CompareWithASCIIString(v, kPandasVersion) == 0;
    Py_DECREF(v);
    return same;
}

// The types, looked up once pandas is fully imported; kept for the life of
// the process.  NULL while pandas is not (yet) imported, and for good when
// it is another release than the one the native form follows.
const Types *types() {
    // These two statics make the final outcomes stick: a filled table, or a release that does not
    // match. While neither is set, a call starts the lookup afresh.
    static Types *cached = nullptr;
    static bool other_release = false;
    if (cached) return cached;
    if (other_release) return nullptr;
    PyObject *pandas = PyDict_GetItemWithError(PyImport_GetModuleDict(), interned("pandas"));  // borrowed
    if (!pandas) {
        PyErr_Clear();
        return nullptr;
    }
    int same = version_matches(pandas);
    if (same < 1) {
        // A result of -1 leaves other_release false, so a later call asks again; 0 sets it and
        // turns the native form off for the rest of the process.
        other_release = same == 0;
        return nullptr;
    }
    Types t{};
    // slots and where are parallel arrays matched by position, and the loop below takes its bound
    // from slots. A new type needs an entry at the same place in both.
    PyObject **slots[] = {&t.frame,       &t.series,       &t.block_manager, &t.single_manager,
                          &t.datetime_array, &t.range_index, &t.index,       &t.int64_index,
                          &t.uint64_index, &t.float64_index, &t.datetime_index, &t.np_integer};
    const char *where[][2] = {{"pandas.core.frame", "DataFrame"},
                              {"pandas.core.series", "Series"},
                              {"pandas.core.internals.managers", "BlockManager"},
                              {"pandas.core.internals.managers", "SingleBlockManager"},
                              {"pandas.core.arrays.datetimes", "DatetimeArray"},
                              {"pandas.core.indexes.range", "RangeIndex"},
                              {"pandas.core.indexes.base", "Index"},
                              {"pandas.core.indexes.numeric", "Int64Index"},
                              {"pandas.core.indexes.numeric", "UInt64Index"},
                              {"pandas.core.indexes.numeric", "Float64Index"},
                              {"pandas.core.indexes.datetimes", "DatetimeIndex"},
                              {"numpy", "integer"}};
    bool ok = true;
    // A failed lookup just clears ok and the loop goes on; the slot stays null, which Py_XDECREF
    // in the cleanup below accepts.
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
        *slots[i] = loaded_attr(where[i][0], where[i][1]);
        if (!*slots[i] || !PyType_Check(*slots[i])) ok = false;
    }
    PyObject *capsule = loaded_attr("numpy.core.multiarray", "_ARRAY_API");
    if (capsule && PyCapsule_CheckExact(capsule)) {
        // A null name matches a capsule that was itself created without one. With any other the
        // call returns null and sets an error, which is cleared so that the missing table ends in
        // the null return below.
        void **api = static_cast<void **>(PyCapsule_GetPointer(capsule, nullptr));
        if (api) {
            t.ndarray = static_cast<PyTypeObject *>(api[2]);
            t.descr = static_cast<PyTypeObject *>(api[3]);
        } else {
            PyErr_Clear();
        }
    }
    Py_XDECREF(capsule);
    if (!ok || !t.ndarray || !t.descr) {
        // Nothing is cached on this path, so a pandas whose submodules are still loading gets
        // another try at the next call. The references gathered so far must be dropped, or each
        // try would leak them.
        for (PyObject **s : slots) Py_XDECREF(*s);
        return nullptr;
    }
    cached = new Types(t);  // the references stay with it
    return cached;
}

// getattr(obj, name) as a new reference; a failed lookup is Unsupported.
py::object attr(PyObject *obj, const char *name) {
    PyObject *v = PyObject_GetAttr(obj, interned(name));
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

// Compares the exact type, so a subclass does not match. Callers rely on this, because a subclass
// could override storage or formatting that is read here directly.
bool is_type(PyObject *obj, PyObject *type) { return reinterpret_cast<PyObject *>(Py_TYPE(obj)) == type; }

// ---- options ------------------------------------------------------------------

PyObject *item(PyObject *dict, const char *key) {
    // A null or non-dict argument is refused here, so calls can be nested to walk the option tree,
    // as in item(item(display, "unicode"), "east_asian_width"), without checking each step.
    if (!dict || !PyDict_Check(dict)) unsupported();
    PyObject *v = PyDict_GetItemWithError(dict, interned(key));  // borrowed
    if (!v) {
        if (PyErr_Occurred()) throw py::error_already_set();
        unsupported();
    }
    return v;
}

// Takes exact ints and bools; numpy integers and int subclasses are refused.
bool is_int(PyObject *v) { return PyLong_CheckExact(v) || PyBool_Check(v); }

// True reads as 1 and False as 0. Since -1 is also the error value of the conversion, it counts as
// a failure only when a Python error is set; 2**63 sets overflow and is Unsupported.
long long int_value(PyObject *v) {
    if (!is_int(v)) unsupported();
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || (x == -1 && PyErr_Occurred())) unsupported();
    return x;
}

// An integer option that may be None; negative values are not covered.
Opt count_option(PyObject *v) {
    // None becomes an empty Opt, which stays distinct from a stored 0; read_options gives 0 a
    // meaning of its own for max_rows and max_columns.
    if (v == Py_None) return std::nullopt;
    long long x = int_value(v);
    if (x < 0) unsupported();
    return x;
}

// The truth of a flag option holding None, a bool or an int.
bool flag_option(PyObject *v) {
    if (v == Py_None) return false;
    return int_value(v) != 0;
}

// Accepts an exact str only and compares its characters directly, so no Python-level __eq__ can
// run. Anything else compares as false and raises no error.
bool equals(PyObject *v, const char *text) {
    return PyUnicode_CheckExact(v) && PyUnicode_CompareWithASCIIString(v, text) == 0;
}

}  // namespace

namespace {
// The get_terminal_size a pandas formatting module calls (it binds shutil's
// at its import; shutil's own while the module is not imported yet).
py::object terminal_size_function(const char *module) {
    PyObject *f = loaded_attr(module, "get_terminal_size");
    if (f) return py::reinterpret_steal<py::object>(f);
    return zc::import("shutil").attr("get_terminal_size");
}

// Takes item 0 of the (columns, lines) pair. keep owns the new reference, so it is released even
// when int_value throws.
long long columns_of(const py::object &size) {
    PyObject *cols = PySequence_GetItem(size.ptr(), 0);
    if (!cols) throw py::error_already_set();
    py::object keep = py::reinterpret_steal<py::object>(cols);
    return int_value(cols);
}
}  // namespace

void read_terminal_columns(Options &o) {
    // The column limit comes from the frame formatter's call, the fitting
    // width from the string formatter's.
    py::object limit = terminal_size_function("pandas.io.formats.format");
    // The two modules bind the function separately, so one may have been replaced without the
    // other; both are therefore looked up.
    py::object fit = terminal_size_function("pandas.io.formats.string");
    o.terminal_columns = columns_of(limit());
    // When both names hold the same function object it is called once and its answer serves twice;
    // otherwise each is called for its own number.
    o.fit_columns = fit.is(limit) ? o.terminal_columns : columns_of(fit());
}

// Reads the options shared by both shapes first. For a series it returns before the frame-only
// ones, which then keep the defaults of Options, and an uncovered value among them does not stop a
// series.
Options read_options(bool frame) {
    PyObject *registry = loaded_attr("pandas._config.config", "_global_config");
    if (!registry) unsupported();
    // item() hands out borrowed pointers into the nested dicts, so the registry has to be held for
    // as long as they are read.
    py::object keep = py::reinterpret_steal<py::object>(registry);
    PyObject *display = item(registry, "display");
    Options o;
    // Either option changes how numbers are written, through a user's formatter or by showing
    // small values as zero, so anything but None goes to repr().
    if (item(display, "float_format") != Py_None || item(display, "chop_threshold") != Py_None) unsupported();
    if (flag_option(item(item(display, "unicode"), "east_asian_width"))) unsupported();
    if (flag_option(item(item(registry, "mode"), "use_inf_as_na"))) unsupported();

    o.max_rows = count_option(item(display, "max_rows"));
    if (o.max_rows && *o.max_rows == 0) unsupported();  // the terminal's height
    o.min_rows = count_option(item(display, "min_rows"));
    o.max_colwidth = count_option(item(display, "max_colwidth"));
    long long precision = int_value(item(display, "precision"));
    // The range is checked on the long long, before the cast, so the cast to int cannot lose
    // anything.
    if (precision < 0 || precision > 200) unsupported();
    o.precision = static_cast<int>(precision);

    PyObject *dims = item(display, "show_dimensions");
    // Only the True object gives Always. The integer 1 falls through to the is_int branch and
    // gives Never, as do False, None and any string other than "truncate".
    if (dims == Py_True)
        o.show_dimensions = Dims::Always;
    else if (PyUnicode_CheckExact(dims))
        o.show_dimensions = equals(dims, "truncate") ? Dims::Truncate : Dims::Never;
    else if (dims == Py_None || is_int(dims))
        o.show_dimensions = Dims::Never;
    else
        unsupported();
    if (!frame) return o;

    if (!equals(item(display, "large_repr"), "truncate")) unsupported();
    o.max_columns = count_option(item(display, "max_columns"));
    o.expand = flag_option(item(display, "expand_frame_repr"));
    PyObject *width = item(display, "width");
    o.width = width == Py_None ? Opt() : Opt(int_value(width));
    PyObject *just = item(display, "colheader_justify");
    if (equals(just, "right"))
        o.colheader = Just::Right;
    else if (equals(just, "left"))
        o.colheader = Just::Left;
    else if (equals(just, "center"))
        o.colheader = Just::Center;
    else
        unsupported();
    PyObject *seq = item(display, "max_seq_items");
    o.max_seq_items = seq == Py_None ? Opt() : Opt(int_value(seq));
    o.nest_depth = int_value(item(display, "pprint_nest_depth"));
    // Comes last because it calls Python functions: the terminal is measured only after the other
    // options were accepted, and only for a limit of exactly 0. None, meaning no limit, does not
    // get here.
    if (o.max_columns && *o.max_columns == 0) read_terminal_columns(o);
    return o;
}

// ---- values -------------------------------------------------------------------

namespace {
// Copying the bytes keeps the read valid for any address, since a numpy view may hold elements
// that are not aligned for T. A cast pointer would be undefined behaviour there.
template <class T>
T load(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// An integer of 1, 2, 4 or 8 bytes, widened.
template <class T8, class T16, class T32, class T64>
T64 integer_at(const char *p, int itemsize) {
    // The type chosen decides the widening: the byte 0xFF becomes -1 through int8_t and 255
    // through uint8_t. The default case takes any other itemsize as 8 bytes, so the caller must
    // have a valid one.
    switch (itemsize) {
        case 1: return load<T8>(p);
        case 2: return load<T16>(p);
        case 4: return load<T32>(p);
        default: return load<T64>(p);
    }
}
}  // namespace

// Neither the kind nor the bounds are checked; i must lie in [0, size). The stride is in bytes and
// need not equal itemsize: with stride 16, element 3 is read 48 bytes after base.
long long Values::i64(Py_ssize_t i) const {
    return integer_at<int8_t, int16_t, int32_t, int64_t>(base + i * stride, itemsize);
}

unsigned long long Values::u64(Py_ssize_t i) const {
    return integer_at<uint8_t, uint16_t, uint32_t, uint64_t>(base + i * stride, itemsize);
}

double Values::f64(Py_ssize_t i) const {
    // A float32 is widened exactly, which exposes its rounding: 0.1 stored as float32 comes back
    // as about 0.10000000149. Text with float32 digits has to start from f32().
    return itemsize == 4 ? static_cast<double>(f32(i)) : load<double>(base + i * stride);
}

float Values::f32(Py_ssize_t i) const { return load<float>(base + i * stride); }

bool Values::b(Py_ssize_t i) const { return base[i * stride] != 0; }

// The reference is borrowed from the array, so it is good only while the array is held and the
// element is not replaced.
PyObject *Values::obj(Py_ssize_t i) const { return load<PyObject *>(base + i * stride); }

namespace {

// The elements of a numpy array (1-D, or row `row` of a 2-D one) or of a
// DatetimeArray; `expect` is the length the axis gives.
Values values_of(const Types &t, PyObject *arr, Py_ssize_t row, Py_ssize_t expect) {
    // A row of -1 asks for a 1-D array; 0 and up names a row of a 2-D block. holder keeps the
    // array alive, because base points straight into its buffer and nothing is copied.
    Values v;
    v.holder = py::reinterpret_borrow<py::object>(arr);
    if (is_type(arr, t.datetime_array)) {
        py::object dtype = attr(arr, "_dtype");  // a tz-aware array holds a pandas dtype here
        if (!PyObject_TypeCheck(dtype.ptr(), t.descr)) unsupported();
        // holder moves from the wrapper to the inner ndarray, whose datetime64 values are then
        // read like those of any other array.
        v.holder = attr(arr, "_ndarray");
    }
    PyObject *a = v.holder.ptr();
    if (!PyObject_TypeCheck(a, t.ndarray)) unsupported();
    const auto *p = py::detail::array_proxy(a);
    const auto *d = py::detail::array_descriptor_proxy(p->descr);
    // load() copies bytes in the machine's order, so big-endian data would give wrong numbers.
    if (d->byteorder == '>') unsupported();
    v.descr = p->descr;
    // Row 0 is accepted along with -1 because a block holding a single column may store its values
    // as a 1-D array; a higher row has nothing to refer to there.
    if (p->nd == 1 && row <= 0) {
        v.base = p->data;
        v.size = p->dimensions[0];
        v.stride = p->strides[0];
    } else if (p->nd == 2 && row >= 0 && row < p->dimensions[0]) {
        // A row of a block is one column of the frame. For an int64 block of shape (2, 5) in C
        // order the strides are 40 and 8, so row 1 starts 40 bytes in and its five values lie 8
        // bytes apart.
        v.base = p->data + row * p->strides[0];
        v.size = p->dimensions[1];
        v.stride = p->strides[1];
    } else {
        unsupported();
    }
    // The accessors do no bounds checks, so a length that differs from the axis must be refused
    // here, before anything is read.
    if (v.size != expect) unsupported();
    switch (d->type_num) {
        case 0: v.kind = Kind::Bool; v.itemsize = 1; break;       // bool
        case 1: v.kind = Kind::Int; v.itemsize = 1; break;        // int8
        case 2: v.kind = Kind::UInt; v.itemsize = 1; break;       // uint8
        case 3: v.kind = Kind::Int; v.itemsize = 2; break;        // int16
        case 4: v.kind = Kind::UInt; v.itemsize = 2; break;       // uint16
        case 5: v.kind = Kind::Int; v.itemsize = 4; break;        // int32
        case 6: v.kind = Kind::UInt; v.itemsize = 4; break;       // uint32
        case 7: case 9: v.kind = Kind::Int; v.itemsize = 8; break;    // long, long long
        case 8: case 10: v.kind = Kind::UInt; v.itemsize = 8; break;  // unsigned long (long)
        case 11: v.kind = Kind::Float; v.itemsize = 4; break;     // float32
        case 12: v.kind = Kind::Float; v.itemsize = 8; break;     // float64
        case 17: v.kind = Kind::Object; v.itemsize = sizeof(PyObject *); break;
        // The type number is the same for every datetime64 unit, so the dtype string has to tell
        // them apart; "<M8[s]", for example, is refused.
        case 21: {  // datetime64: nanoseconds only
            py::object text = attr(p->descr, "str");
            if (!equals(text.ptr(), "<M8[ns]")) unsupported();
            v.kind = Kind::Datetime;
            v.itemsize = 8;
            break;
        }
        default: unsupported();
    }
    // Types 7 and 8 are C longs. Where long has 4 bytes the build stops here, as an itemsize of 8
    // would read past each element.
    static_assert(sizeof(long) == 8, "numpy's long is taken as 64 bits");
    return v;
}

// Whether pandas counts the dtype of a column's values as numeric (bool
// included, datetimes not).
bool numeric_kind(const Types &t, PyObject *arr) {
    // This can say yes to a dtype values_of refuses: a complex column counts as numeric yet has no
    // case in that switch. FrameSrc::column() reports the two answers separately for this reason.
    if (is_type(arr, t.datetime_array)) return false;
    if (!PyObject_TypeCheck(arr, t.ndarray)) unsupported();
    char kind = py::detail::array_descriptor_proxy(py::detail::array_proxy(arr)->descr)->kind;
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c';
}

// Fills either the range fields or values, never both. A range keeps no labels in memory: range(2,
// 10, 3) is stored as start 2, step 3, size 3, standing for 2, 5 and 8.
IndexSrc index_of(const Types &t, PyObject *ix) {
    IndexSrc s;
    if (is_type(ix, t.range_index)) {
        py::object rng = attr(ix, "_range");
        if (!PyRange_Check(rng.ptr())) unsupported();
        s.range = true;
        s.start = int_value(attr(rng.ptr(), "start").ptr());
        s.step = int_value(attr(rng.ptr(), "step").ptr());
        // The result is dropped; the call is made because it throws when stop does not fit.
        int_value(attr(rng.ptr(), "stop").ptr());  // the labels fit in 64 bits
        Py_ssize_t n = PyObject_Size(rng.ptr());
        if (n < 0) throw py::error_already_set();
        s.size = n;
    } else if (is_type(ix, t.index) || is_type(ix, t.int64_index) || is_type(ix, t.uint64_index) ||
               is_type(ix, t.float64_index) || is_type(ix, t.datetime_index)) {
        py::object data = attr(ix, "_data");
        Py_ssize_t n = PyObject_Size(data.ptr());
        if (n < 0) throw py::error_already_set();
        s.values = values_of(t, data.ptr(), -1, n);
        s.size = n;
        // 64-bit labels only: smaller ones change dtype when pandas concatenates them
        if (s.values.kind != Kind::Object && s.values.kind != Kind::Bool && s.values.itemsize != 8) unsupported();
        if (is_type(ix, t.datetime_index)) s.freq = attr(data.ptr(), "_freq");
    } else {
        unsupported();
    }
    s.name = attr(ix, "_name");
    // A default-built py::object holds a null handle; None replaces it so that readers can use
    // freq without a null test.
    if (!s.freq) s.freq = py::none();
    return s;
}

// Whether a subclass of `base` leaves everything of it as it is: its classes
// above `base` define nothing but their own bookkeeping and an __init__, and
// no other class joins the inheritance.
bool plain_subclass(PyTypeObject *type, PyObject *base) {
    // Works on the method resolution order, which lists the classes from the subclass down to
    // object.
    PyObject *mro = type->tp_mro;
    PyObject *base_mro = reinterpret_cast<PyTypeObject *>(base)->tp_mro;
    if (!mro || !base_mro) return false;
    Py_ssize_t n = PyTuple_GET_SIZE(mro), nb = PyTuple_GET_SIZE(base_mro);
    if (n <= nb) return false;
    // The end of the order must be the base's own, entry by entry. A mixin listed after DataFrame
    // lands between DataFrame's parents and object, so it fails here; one listed before it passes
    // and has its names checked below.
    for (Py_ssize_t i = 0; i < nb; ++i)
        if (PyTuple_GET_ITEM(mro, n - nb + i) != PyTuple_GET_ITEM(base_mro, i)) return false;
    static const char *const allowed[] = {"__module__", "__qualname__", "__doc__",       "__dict__",
                                          "__weakref__", "__init__",    "_metadata",     "__annotations__",
                                          "__slotnames__"};
    for (Py_ssize_t i = 0; i < n - nb; ++i) {
        PyObject *dict = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i))->tp_dict;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        // Key and value are borrowed, and the dict must not change during the walk; equals() runs
        // no Python code, so it cannot. One name off the list, such as __repr__ or _constructor,
        // rejects the class.
        while (PyDict_Next(dict, &pos, &key, &value)) {
            bool ok = false;
            for (const char *name : allowed) ok = ok || equals(key, name);
            if (!ok) return false;
        }
    }
    return true;
}

}  // namespace

// Acts as the gate for the readers below: an answer other than None proves that types() is filled,
// and once filled it stays so. read_frame, read_series and others dereference it without a test.
Shape shape_of(PyObject *obj) {
    const Types *t = types();
    if (!t) return Shape::None;
    PyTypeObject *type = Py_TYPE(obj);
    if (is_type(obj, t->frame)) return Shape::Frame;
    if (is_type(obj, t->series)) return Shape::Series;
    if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject *>(t->frame)))
        return plain_subclass(type, t->frame) ? Shape::Frame : Shape::None;
    if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject *>(t->series)))
        return plain_subclass(type, t->series) ? Shape::Series : Shape::None;
    return Shape::None;
}

FrameSrc read_frame(PyObject *obj) {
    const Types &t = *types();
    py::object mgr = attr(obj, "_mgr");
    if (!is_type(mgr.ptr(), t.block_manager)) unsupported();
    py::object axes = attr(mgr.ptr(), "axes");
    // The manager keeps its axes the other way round from the frame's shape: axis 0 holds the
    // column labels and axis 1 the row labels.
    if (!PyList_CheckExact(axes.ptr()) || PyList_GET_SIZE(axes.ptr()) != 2) unsupported();
    FrameSrc f;
    f.columns = index_of(t, PyList_GET_ITEM(axes.ptr(), 0));
    f.index = index_of(t, PyList_GET_ITEM(axes.ptr(), 1));
    f.ncols = f.columns.size;
    f.nrows = f.index.size;
    f.blocks = attr(mgr.ptr(), "blocks");
    if (!PyTuple_CheckExact(f.blocks.ptr())) unsupported();
    py::object nos = attr(mgr.ptr(), "_blknos");
    // pandas builds these two maps lazily, so a manager not yet asked for a column may hold None.
    // The rebuild fills both in place, hence the second read.
    if (nos.is_none()) {
        attr(mgr.ptr(), "_rebuild_blknos_and_blklocs")();
        nos = attr(mgr.ptr(), "_blknos");
    }
    // For column j, blknos gives the block and blklocs the row inside it. With columns int, float,
    // int gathered into an int and a float block, the maps could be [0, 1, 0] and [0, 0, 1],
    // putting column 2 in row 1 of block 0.
    f.blknos = values_of(t, nos.ptr(), -1, f.ncols);
    f.blklocs = values_of(t, attr(mgr.ptr(), "_blklocs").ptr(), -1, f.ncols);
    for (const Values *v : {&f.blknos, &f.blklocs})
        if (v->kind != Kind::Int || v->itemsize != 8) unsupported();
    return f;
}

ColumnRef FrameSrc::column(Py_ssize_t j) const {
    const Types &t = *types();
    long long blkno = blknos.i64(j), blkloc = blklocs.i64(j);
    // PyTuple_GET_ITEM does no check of its own, so the block number is tested first. The row goes
    // to values_of, which compares it with the block's shape.
    if (blkno < 0 || blkno >= PyTuple_GET_SIZE(blocks.ptr())) unsupported();
    py::object arr = attr(PyTuple_GET_ITEM(blocks.ptr(), blkno), "values");
    ColumnRef c;
    c.numeric = numeric_kind(t, arr.ptr());
    // A dtype that values_of refuses marks just this column unreadable and leaves the frame
    // usable. numeric_kind runs before the try, so an extension array such as a categorical still
    // makes the whole call Unsupported.
    try {
        c.values = values_of(t, arr.ptr(), static_cast<Py_ssize_t>(blkloc), nrows);
        c.readable = true;
    } catch (const Unsupported &) {
        c.readable = false;
    }
    return c;
}

// Follows read_frame with one axis and exactly one block, so no maps are needed. The row of -1
// insists on 1-D values, as long as the index.
SeriesSrc read_series(PyObject *obj) {
    const Types &t = *types();
    py::object mgr = attr(obj, "_mgr");
    if (!is_type(mgr.ptr(), t.single_manager)) unsupported();
    py::object axes = attr(mgr.ptr(), "axes"), blocks = attr(mgr.ptr(), "blocks");
    if (!PyList_CheckExact(axes.ptr()) || PyList_GET_SIZE(axes.ptr()) != 1) unsupported();
    if (!PyTuple_CheckExact(blocks.ptr()) || PyTuple_GET_SIZE(blocks.ptr()) != 1) unsupported();
    SeriesSrc s;
    s.index = index_of(t, PyList_GET_ITEM(axes.ptr(), 0));
    s.size = s.index.size;
    s.values = values_of(t, attr(PyTuple_GET_ITEM(blocks.ptr(), 0), "values").ptr(), -1, s.size);
    s.name = attr(obj, "_name");
    return s;
}

bool is_numpy_dtype(PyObject *x) { return PyObject_TypeCheck(x, types()->descr); }

Text type_name(PyObject *obj) {
    return utf8(attr(reinterpret_cast<PyObject *>(Py_TYPE(obj)), "__name__").ptr());
}

Text utf8(PyObject *s) {
    if (!PyUnicode_Check(s) || PyUnicode_READY(s) < 0) unsupported();
    // An ASCII str stores one byte per character, which already is its UTF-8 form, so it is copied
    // without an encoding step.
    if (PyUnicode_IS_ASCII(s))
        return Text(static_cast<const char *>(PyUnicode_DATA(s)), static_cast<size_t>(PyUnicode_GET_LENGTH(s)));
    // Encoded into a bytes object of our own: the str keeps no UTF-8 copy.
    PyObject *b = PyUnicode_AsUTF8String(s);
    // Encoding fails for a str holding a lone surrogate; the Python error is passed on.
    if (!b) throw py::error_already_set();
    py::object keep = py::reinterpret_steal<py::object>(b);
    return Text(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
}

Text float_repr(double v) {
    // Format 'r' gives the shortest digits that read back as the same double, and the flag keeps a
    // float recognisable: 1.0 gives "1.0" and not "1".
    char *s = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!s) throw py::error_already_set();
    Text out(s);
    PyMem_Free(s);
    return out;
}

Text thing_text(PyObject *x, bool escape) {
    // Exact types are asked for from here on, apart from numpy integers. A str subclass or a
    // numpy.float64 may print in its own way, so it ends at unsupported().
    if (PyUnicode_CheckExact(x)) {
        Text s = utf8(x);
        if (!escape || s.find_first_of("\t\r\n") == Text::npos) return s;
        Text out;
        for (char c : s) {
            // The character becomes two visible ones, so a tab between a and b gives four
            // characters and the text stays on one line.
            if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else if (c == '\n') out += "\\n";
            else out += c;
        }
        return out;
    }
    // The bools need their own tests, because PyLong_CheckExact is false for them and they would
    // otherwise end as Unsupported.
    if (x == Py_True) return "True";
    if (x == Py_False) return "False";
    if (x == Py_None) return "None";
    if (PyFloat_CheckExact(x)) return float_repr(PyFloat_AS_DOUBLE(x));
    bool np_int = PyObject_TypeCheck(x, reinterpret_cast<PyTypeObject *>(types()->np_integer));
    if (PyLong_CheckExact(x) || np_int) {
        // Converting a numpy integer to a Python int first makes the text plain digits, whatever
        // the scalar's own str does. A failed conversion leaves a null object, caught by the test
        // that follows.
        py::object i = np_int ? py::reinterpret_steal<py::object>(PyNumber_Index(x))
                              : py::reinterpret_borrow<py::object>(x);
        if (!i) throw py::error_already_set();
        PyObject *s = PyObject_Str(i.ptr());
        if (!s) throw py::error_already_set();
        return utf8(py::reinterpret_steal<py::object>(s).ptr());
    }
    unsupported();
}

}  // namespace ft
}  // namespace zc
