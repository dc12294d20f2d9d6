// Internal interface of the native frame text (frame_text*.cpp).
//
// The layout code follows pandas' own console formatter step by step (column
// strings, truncation, dot separators, wrapping), so that every quirk of that
// formatter is reproduced; the cells are formatted from the raw buffers.
// Anything the native form does not cover throws Unsupported, which the entry
// point turns into "use repr()".
#pragma once

#include "zut_core.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zc {
namespace ft {

// The object or the options are outside what the native form covers.
struct Unsupported {};
[[noreturn]] inline void unsupported() { throw Unsupported{}; }

using Text = std::string;  // UTF-8
using Column = std::vector<Text>;
using Opt = std::optional<long long>;  // an integer option that may be None

inline bool truthy(const Opt &v) { return v && *v != 0; }
// Python's floor division.
inline long long floordiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// ---- text layout (frame_text_layout.cpp) ----------------------------------
enum class Just { Left, Right, Center };

// Length in code points, as Python's len().
Py_ssize_t width(const Text &s);
Py_ssize_t max_width(const Column &c);
// str.ljust / str.rjust / str.center.
Text pad(const Text &s, Py_ssize_t w, Just mode);
void pad_all(Column &c, Py_ssize_t w, Just mode);
// Glues columns of strings side by side, `space` blanks after every column but
// the last; shorter columns are padded with blank lines.
Text adjoin(Py_ssize_t space, const std::vector<const Column *> &cols);
Text adjoin(Py_ssize_t space, const std::vector<Column> &cols);
// Pads a column to its widest string (at least `minimum`), shortening strings
// longer than `max_colwidth` with "...".
void fixed_width(Column &c, Just mode, Opt minimum, Opt max_colwidth);
// Drops the blanks every string starts with.
void trim_front(Column &c);
// Drops the trailing zeros every decimal number ends with, keeping one digit
// after the point.
void trim_float_zeros(Column &c);
// Splits on '\n'.
std::vector<Text> split_lines(const Text &s);

// ---- display options (frame_text_source.cpp) -------------------------------
enum class Dims { Never, Always, Truncate };
struct Options {
    Opt max_rows, min_rows, max_columns, max_colwidth, max_seq_items, width;
    Dims show_dimensions = Dims::Never;
    bool expand = false;
    int precision = 6;
    Just colheader = Just::Right;
    long long nest_depth = 0;
    long long terminal_columns = 0, fit_columns = 0;  // read only when max_columns is 0
    int multi_sparse = 1;  // display.multi_sparse: 1 True, 0 False, -1 anything else
};
// The options that matter for frames; Unsupported when one of them is set to
// something the native form does not reproduce.
Options read_options(bool frame);

// ---- pandas objects (frame_text_source.cpp) --------------------------------
enum class Kind { Int, UInt, Float, Bool, Object, Datetime };

// A 1-D run of array elements (a column of a block, a series, an index).
struct Values {
    Kind kind = Kind::Object;
    int itemsize = 8;
    const char *base = nullptr;
    Py_ssize_t stride = 0, size = 0;
    PyObject *descr = nullptr;  // the numpy dtype, owned by `holder`
    py::object holder;          // keeps the array alive

    long long i64(Py_ssize_t i) const;
    unsigned long long u64(Py_ssize_t i) const;
    double f64(Py_ssize_t i) const;
    float f32(Py_ssize_t i) const;
    bool b(Py_ssize_t i) const;
    PyObject *obj(Py_ssize_t i) const;  // borrowed
    bool numeric() const { return kind != Kind::Object && kind != Kind::Datetime; }
};

struct IndexSrc {
    bool range = false;  // a RangeIndex: the labels are start + step * position
    long long start = 0, step = 1;
    Py_ssize_t size = 0;
    Values values;      // the labels of any other index
    py::object name;    // None when unnamed
    py::object freq;    // the frequency of a datetime index, or None
    long long value(Py_ssize_t i) const { return start + step * i; }
    // A MultiIndex: its levels (flat indexes), the codes that pick a label of
    // each level for every position, and the level names.
    std::vector<IndexSrc> levels;
    std::vector<Values> codes;
    std::vector<py::object> names;
    bool multi() const { return !levels.empty(); }
};

// The frame's column j as far as the native form needs it.
struct ColumnRef {
    bool numeric = false;  // pandas' is_numeric_dtype
    bool readable = false; // its cells can be formatted natively
    Values values;
};

struct FrameSrc {
    Py_ssize_t nrows = 0, ncols = 0;
    IndexSrc index, columns;
    py::object blocks;
    Values blknos, blklocs;  // block number and place in it of each column
    ColumnRef column(Py_ssize_t j) const;
};

struct SeriesSrc {
    Py_ssize_t size = 0;
    IndexSrc index;
    Values values;
    py::object name;
};

enum class Shape { None, Frame, Series };
// Which of the two the object is (exactly, or a subclass that changes nothing
// of their text form); Shape::None while pandas is not imported.
Shape shape_of(PyObject *obj);
FrameSrc read_frame(PyObject *obj);
SeriesSrc read_series(PyObject *obj);
// Whether x is a numpy dtype (df.dtypes holds them).
bool is_numpy_dtype(PyObject *x);
// type(obj).__name__
Text type_name(PyObject *obj);
// The terminal widths pandas' formatters read now (max_columns 0).
void read_terminal_columns(Options &o);
// get_terminal_size().columns for the function a formatting module bound
// (frame_text_terminal.cpp).
long long terminal_columns(PyObject *func);
// An interned str for a literal, made on first use and kept (the kit's).
using zc::interned;
// The text of str(x) / pprint_thing(x, escape_chars=("\t", "\r", "\n")) for
// names and labels of the covered types.
Text thing_text(PyObject *x, bool escape);
// Python's repr(float).
Text float_repr(double v);
// The UTF-8 text of a str.
Text utf8(PyObject *s);

// A flat index, as the layout reads it.
IndexSrc read_index(PyObject *ix);
// The elements of a 1-D numpy array of `expect` elements.
Values array_values(PyObject *arr, Py_ssize_t expect);

// ---- selections of rows or columns (frame_text_layout.cpp) ----------------
// Positions taken from the source axis in display order, as iloc slices and
// concat make them; `range` says whether pandas would still hold the labels
// as a RangeIndex (which pads its labels differently).
struct Sel {
    struct Seg {
        Py_ssize_t start, len;
    };
    std::vector<Seg> segs;
    bool range = false;
    long long step = 1;  // of that RangeIndex

    static Sel all(const IndexSrc &ix);
    Py_ssize_t size() const;
    Py_ssize_t at(Py_ssize_t i) const;
    Sel head(long long k) const;                                           // iloc[:k]
    Sel tail(long long k) const;                                           // iloc[-k:]
    static Sel concat(const Sel &a, const Sel &b, const IndexSrc &ix);  // concat((a, b))
};

// ---- cells (frame_text_cells.cpp) ------------------------------------------
// The cells of a column or series at the given rows, as pandas' format_array
// gives them (leading blank, right-justified to a fixed width).
Column format_values(const Values &v, const Sel &rows, const Options &o);
// The labels of an index at the given positions, as Index.format() gives them.
Column format_labels(const IndexSrc &ix, const Sel &sel, const Options &o);
// pprint_thing(index): "[a, b, ...]" (the lines of an empty frame).
Text index_summary(const IndexSrc &ix, const Options &o);
// The dtype name of the values ("int64", "datetime64[ns]", ...).
Text dtype_name(const Values &v);

// ---- multi indexes (frame_text_multi.cpp) ----------------------------------
// Reads a MultiIndex (levels of ints or of objects, no missing labels) into `s`;
// false when `ix` is not a MultiIndex.
bool read_multi_index(PyObject *ix, IndexSrc &s);
// Whether any level has a name.
bool has_names(const IndexSrc &ix);
// The lines of a multi index at the given positions: one column per level
// (the level's name first when `names`), sparsified as the option says,
// each made fixed-width when `fixed`, glued with `space` blanks.
Column multi_index_lines(const IndexSrc &ix, const Sel &sel, const Options &o, bool names, Py_ssize_t space,
                         bool fixed);
// The header cells of multi-index columns, a cell per level for each
// displayed column, sparsified as the option says.  They never get the
// leading blank of numeric columns: pandas' test for float levels there takes
// the level's is_floating method for its result, which is always true.
std::vector<Column> multi_headers(const IndexSrc &ix, const Sel &sel, const Options &o);

// ---- memo of texts (frame_text_memo.cpp) ------------------------------------
// A key made of everything a layout reads, and the texts made for the last
// keys.  Values go in by value, objects (str cells and labels, names, dtypes)
// by address: the stored entry keeps them alive, so an address in a stored
// key names that same (immutable) object.
class TextMemo {
  public:
    TextMemo() = default;
    ~TextMemo();  // drops the references of a key that was not stored
    TextMemo(const TextMemo &) = delete;
    TextMemo &operator=(const TextMemo &) = delete;
    void add(long long v);
    void add(const Opt &v);
    void add_object(PyObject *x);
    void add_options(const Options &o);
    void add_values(const Values &v, const Sel &sel);  // kind, itemsize and the cells at sel
    void add_axis(const IndexSrc &ix, const Sel &sel);  // the labels at sel and the name(s)
    void add_level(const IndexSrc &level, const Values &codes, const Sel &sel, PyObject *name);
    // The text stored under this key (new reference), or null; then the key
    // holds what it names until the text is made and kept.
    PyObject *find();
    // Stores the text under this key (the oldest entry goes when the memo is full).
    void keep(PyObject *text);

  private:
    void hold(PyObject *x);
    void own();
    std::string key_;
    // Borrowed while the key is made and looked up (no code runs then), owned
    // from a miss on: making the text runs code (numpy's dtype names) that may
    // write a cell in place, and no other object may take the address of one
    // the key names.  keep() moves them into the entry.
    std::vector<PyObject *> objects_;
    bool owned_ = false;
    bool storable_ = true;
};
// Keys above this many displayed cells are not worth their size, nor are
// entries that would keep a str longer than this alive.
constexpr Py_ssize_t kMemoCells = 4096;
constexpr Py_ssize_t kMemoLongText = 1000;

// ---- layout (frame_text.cpp) ----------------------------------------------
Text series_layout(PyObject *obj, const SeriesSrc &s, const Options &o);
// The same texts as str objects, through the memo of texts.
PyObject *frame_text_object(PyObject *obj, const FrameSrc &f, const Options &o);
PyObject *series_text_object(PyObject *obj, const SeriesSrc &s, const Options &o);

}  // namespace ft
}  // namespace zc
