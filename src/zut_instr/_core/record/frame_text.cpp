// The native text form of frames and series: the entry point and the layout.
//
// The layout follows pandas' console formatter step by step: truncate the
// rows and columns to the display limits, build one list of strings per
// column (header cells first), insert the dot separators, then glue the
// columns together, wrapped at the display width or cut to the terminal's.
// The steps keep pandas' order and its quirks (which dtypes decide a header's
// leading blank, where the dots of a truncated index go, the row count of the
// wrapping markers), since the text must be the same byte for byte.
#include "record/frame_text.hpp"

#include "frame_text_impl.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zc {
namespace ft {

namespace {

struct FrameFormatter {
    const FrameSrc &f;
    const Options &o;
    Opt max_cols_fitted, max_rows_fitted;
    Sel rows, cols;
    long long tr_row_num = 0, tr_col_num = 0;
    bool row_names, col_names;  // the index / the column axis has a name
    std::unordered_map<Py_ssize_t, ColumnRef> column_cache;

    FrameFormatter(const FrameSrc &src, const Options &opts)
        : f(src), o(opts), rows(Sel::all(src.index)), cols(Sel::all(src.columns)) {
        row_names = !f.index.name.is_none();
        col_names = !f.columns.name.is_none();
        bool terminal = o.max_columns && *o.max_columns == 0;  // max_rows 0 is not covered
        max_cols_fitted = o.max_columns;
        if (terminal && f.ncols > o.terminal_columns) max_cols_fitted = o.terminal_columns;
        max_rows_fitted = o.max_rows;
        if (truthy(o.max_rows) && f.nrows > *o.max_rows && truthy(o.min_rows))
            max_rows_fitted = std::min(*o.min_rows, *o.max_rows);
        bool cut_h = truncated_h();
        truncate();
        check_missing_refill(cut_h);
    }

    // Concatenating the truncated parts refills an object block whose part
    // holds nothing but missing values: all with None when its first value is
    // None, all with NaN otherwise.  That changes the text only where None and
    // NaN mix in such parts, which the native form leaves to repr().  A part
    // is some of the kept columns of one of the frame's blocks (pandas splits
    // blocks on the way but never joins two), so the check asks, per block,
    // whether its kept all-missing columns mix None and NaN, for each row set
    // pandas concatenates: all rows (columns cut), the head and the tail (rows
    // cut), the kept rows (columns cut again to fit the terminal).
    void check_missing_refill(bool cut_h) {
        std::vector<Sel> row_sets{rows};
        if (cut_h) row_sets.push_back(Sel::all(f.index));
        if (truncated_v() && floordiv(*max_rows_fitted, 2) >= 1) {
            row_sets.push_back(rows.head(tr_row_num));
            row_sets.push_back(rows.tail(tr_row_num));
        }
        for (const Sel &set : row_sets) {
            Py_ssize_t n = set.size();
            if (!n) continue;
            std::unordered_map<long long, int> kinds;  // per block: 1 None seen, 2 NaN seen
            for (Py_ssize_t i = 0; i < cols.size(); ++i) {
                Py_ssize_t j = cols.at(i);
                const ColumnRef &c = column(j);
                if (!c.readable || c.values.kind != Kind::Object) continue;
                int seen = 0;
                bool all_missing = true;
                for (Py_ssize_t r = 0; r < n && all_missing; ++r) {
                    PyObject *x = c.values.obj(set.at(r));
                    if (x == Py_None)
                        seen |= 1;
                    else if (x && PyFloat_CheckExact(x) && std::isnan(PyFloat_AS_DOUBLE(x)))
                        seen |= 2;
                    else
                        all_missing = false;
                }
                if (all_missing && (kinds[f.blknos.i64(j)] |= seen) == 3) unsupported();
            }
        }
    }

    bool truncated_h() const { return truthy(max_cols_fitted) && f.ncols > *max_cols_fitted; }
    bool truncated_v() const { return truthy(max_rows_fitted) && f.nrows > *max_rows_fitted; }
    bool truncated() const { return truncated_h() || truncated_v(); }

    // Cuts the current selection down to the fitted counts: half from the
    // start and half from the end, or the first max_* when half is zero.
    void truncate() {
        if (truncated_h()) tr_col_num = cut(cols, f.columns, *max_cols_fitted, o.max_columns);
        if (truncated_v()) tr_row_num = cut(rows, f.index, *max_rows_fitted, o.max_rows);
    }

    // One axis of truncate(); gives the position of the dots.
    static long long cut(Sel &sel, const IndexSrc &axis, long long fitted, const Opt &limit) {
        long long half = floordiv(fitted, 2);
        if (half >= 1) {
            sel = Sel::concat(sel.head(half), sel.tail(half), axis);
            return half;
        }
        sel = sel.head(limit.value_or(0));
        return limit.value_or(0);
    }

    const ColumnRef &column(Py_ssize_t j) {
        auto it = column_cache.find(j);
        if (it == column_cache.end()) it = column_cache.emplace(j, f.column(j)).first;
        return it->second;
    }

    // The index column: the column axis' name (or a blank), the index name
    // when there is one, then the labels, all left-justified.
    Column index_column() {
        Column labels;
        if (row_names) labels.push_back(thing_text(f.index.name.ptr(), true));
        Column body = format_labels(f.index, rows, o);
        labels.insert(labels.end(), body.begin(), body.end());
        fixed_width(labels, Just::Left, 0, o.max_colwidth);
        if (labels.empty()) unsupported();
        pad_all(labels, max_width(labels), Just::Left);
        Column out{col_names ? thing_text(f.columns.name.ptr(), false) : Text()};
        out.insert(out.end(), labels.begin(), labels.end());
        return out;
    }

    std::vector<Column> strcols() {
        Column labels = format_labels(f.columns, cols, o);
        // A header gets a leading blank when the column's dtype is numeric; the
        // lookup goes by label text and pairs the displayed labels with the
        // dtypes of the frame's first columns, as pandas does.
        std::unordered_map<Text, bool> lead;
        size_t pairs = std::min<size_t>(labels.size(), static_cast<size_t>(f.ncols));
        for (size_t j = 0; j < pairs; ++j) lead[labels[j]] = column(static_cast<Py_ssize_t>(j)).numeric;

        std::vector<Column> out;
        out.push_back(index_column());
        for (size_t i = 0; i < labels.size(); ++i) {
            Column head{lead[labels[i]] ? " " + labels[i] : labels[i]};
            if (row_names) head.push_back(Text());
            Py_ssize_t head_width = max_width(head);
            const ColumnRef &c = column(cols.at(static_cast<Py_ssize_t>(i)));
            if (!c.readable) unsupported();
            Column cells = format_values(c.values, rows, o);
            fixed_width(cells, o.colheader, head_width, o.max_colwidth);
            Py_ssize_t w = std::max(cells.empty() ? 0 : max_width(cells), head_width);
            if (cells.empty()) unsupported();
            pad_all(head, w, o.colheader);
            head.insert(head.end(), cells.begin(), cells.end());
            out.push_back(std::move(head));
        }
        if (truncated()) insert_dots(out);
        return out;
    }

    void insert_dots(std::vector<Column> &cols_out) {
        Py_ssize_t index_length = static_cast<Py_ssize_t>(cols_out[0].size());
        long long dot_col = tr_col_num + 1;
        if (truncated_h()) {
            size_t at = std::min<size_t>(static_cast<size_t>(dot_col), cols_out.size());
            cols_out.insert(cols_out.begin() + static_cast<std::ptrdiff_t>(at),
                            Column(static_cast<size_t>(index_length), " ..."));
        }
        if (!truncated_v()) return;
        Py_ssize_t header_rows = index_length - rows.size();
        for (size_t ix = 0; ix < cols_out.size(); ++ix) {
            Column &col = cols_out[ix];
            if (tr_row_num < 0 || static_cast<size_t>(tr_row_num) >= col.size()) unsupported();
            Py_ssize_t cwidth = width(col[static_cast<size_t>(tr_row_num)]);
            bool is_dot_col = truncated_h() && static_cast<long long>(ix) == dot_col;
            Text dots = (cwidth > 3 || is_dot_col) ? "..." : "..";
            Just mode = Just::Right;
            if (ix == 0)
                mode = Just::Left;
            else if (is_dot_col)
                cwidth = 4;
            size_t at = std::min<size_t>(static_cast<size_t>(tr_row_num + header_rows), col.size());
            col.insert(col.begin() + static_cast<std::ptrdiff_t>(at), pad(dots, cwidth, mode));
        }
    }

    // Columns in bins that fit the line width, one block of lines per bin,
    // with a trailing backslash column on every block but the last.
    Text join_multiline(const std::vector<Column> &all, long long line_width) {
        const Column &idx = all.front();
        std::vector<const Column *> strcols;
        for (size_t i = 1; i < all.size(); ++i) strcols.push_back(&all[i]);
        long long lwidth = line_width - (max_width(idx) + 1);
        std::vector<long long> widths;
        for (const Column *c : strcols) widths.push_back(c->empty() ? 0 : max_width(*c));

        std::vector<size_t> bins;
        long long curr = 0;
        for (size_t i = 0; i < widths.size(); ++i) {
            long long w = widths[i] + 1;
            curr += w;
            bool wrap = (i + 1 == widths.size() ? curr + 1 > lwidth : curr + 2 > lwidth) && i > 0;
            if (wrap) {
                bins.push_back(i);
                curr = w;
            }
        }
        bins.push_back(widths.size());

        long long nrows = truncated_v() ? *max_rows_fitted + 1 : f.nrows;
        Text out;
        size_t start = 0;
        for (size_t i = 0; i < bins.size(); ++i) {
            size_t end = bins[i];
            std::vector<const Column *> row{&idx};
            for (size_t j = start; j < end && j < strcols.size(); ++j) row.push_back(strcols[j]);
            Column marker;
            if (bins.size() > 1) {
                if (end <= strcols.size() && i + 1 < bins.size()) {
                    marker.push_back(" \\");
                    for (long long r = 1; r < nrows; ++r) marker.push_back("  ");
                } else {
                    for (long long r = 0; r < nrows; ++r) marker.push_back(" ");
                }
                row.push_back(&marker);
            }
            if (i) out += "\n\n";
            out += adjoin(1, row);
            start = end;
        }
        return out;
    }

    // Drops middle columns until the text fits the terminal's width, then
    // truncates the columns again to what is left.
    Text fit_to_terminal(const std::vector<Column> &first) {
        long long max_len = 0;
        for (const Text &line : split_lines(adjoin(1, first))) max_len = std::max<long long>(max_len, width(line));
        long long adj_dif = max_len - o.fit_columns + 1;
        std::vector<long long> lens;
        for (const Column &c : first) lens.push_back(max_width(c));
        while (adj_dif > 0 && lens.size() > 1) {
            size_t n = lens.size(), mid = n / 2;
            if (n % 2 && mid % 2) ++mid;  // round() of n / 2 rounds halves to even
            adj_dif -= lens[mid] + 1;
            lens.erase(lens.begin() + static_cast<std::ptrdiff_t>(mid));
        }
        max_cols_fitted = std::max<long long>(static_cast<long long>(lens.size()) - 1, 2);
        truncate();
        return adjoin(1, strcols());
    }

    Text render(PyObject *obj) {
        Text text;
        if (f.nrows == 0 || f.ncols == 0) {
            text = "Empty " + type_name(obj) + "\nColumns: " + index_summary(f.columns, o) +
                   "\nIndex: " + index_summary(f.index, o);
        } else {
            std::vector<Column> sc = strcols();
            if (!o.expand) {
                text = adjoin(1, sc);
            } else {
                if (!truthy(o.width)) unsupported();  // the width comes from the terminal
                if (!o.max_columns || *o.max_columns > 0)
                    text = join_multiline(sc, *o.width);
                else
                    text = fit_to_terminal(sc);
            }
        }
        if (o.show_dimensions == Dims::Always || (o.show_dimensions == Dims::Truncate && truncated()))
            text += "\n\n[" + std::to_string(f.nrows) + " rows x " + std::to_string(f.ncols) + " columns]";
        return text;
    }
};

}  // namespace

Text frame_layout(PyObject *obj, const FrameSrc &f, const Options &o) {
    FrameFormatter fmt(f, o);
    return fmt.render(obj);
}

Text series_layout(PyObject *obj, const SeriesSrc &s, const Options &o) {
    bool truncated = truthy(o.max_rows) && s.size > *o.max_rows;
    Sel rows = Sel::all(s.index);
    long long row_num = 0;
    if (truncated) {
        long long max_rows = *o.max_rows;
        if (truthy(o.min_rows)) max_rows = std::min(*o.min_rows, max_rows);
        if (max_rows == 1) {
            row_num = 1;
            rows = rows.head(1);
        } else {
            row_num = floordiv(max_rows, 2);
            rows = Sel::concat(rows.head(row_num), rows.tail(row_num), s.index);
        }
    }

    Text footer;
    auto add = [&footer](const Text &item) {
        if (!footer.empty()) footer += ", ";
        footer += item;
    };
    if (!s.index.freq.is_none()) {
        PyObject *fs = PyObject_GetAttr(s.index.freq.ptr(), interned("freqstr"));
        if (!fs) throw py::error_already_set();
        py::object keep = py::reinterpret_steal<py::object>(fs);
        if (!PyUnicode_CheckExact(fs)) unsupported();
        add("Freq: " + utf8(fs));
    }
    if (!s.name.is_none()) add("Name: " + thing_text(s.name.ptr(), true));
    if (o.show_dimensions == Dims::Always || (o.show_dimensions == Dims::Truncate && truncated))
        add("Length: " + std::to_string(s.size));
    add("dtype: " + dtype_name(s.values));

    if (s.size == 0) return type_name(obj) + "([], " + footer + ")";

    Column labels = format_labels(s.index, rows, o);
    Column cells = format_values(s.values, rows, o);
    if (truncated) {
        Py_ssize_t w = width(cells.at(static_cast<size_t>(row_num - 1)));
        cells.insert(cells.begin() + row_num, pad(w > 3 ? "..." : "..", w, Just::Center));
        labels.insert(labels.begin() + row_num, Text());
    }
    Text text = adjoin(3, std::vector<const Column *>{&labels, &cells});
    if (!s.index.name.is_none()) text = thing_text(s.index.name.ptr(), true) + "\n" + text;
    if (!footer.empty()) text += "\n" + footer;
    return text;
}

}  // namespace ft

PyObject *frame_text(PyObject *obj) {
    using namespace ft;
    try {
        Shape shape = shape_of(obj);
        if (shape == Shape::None) return nullptr;
        Text text;
        if (shape == Shape::Frame) {
            Options o = read_options(true);
            FrameSrc f = read_frame(obj);
            text = frame_layout(obj, f, o);
        } else {
            Options o = read_options(false);
            SeriesSrc s = read_series(obj);
            text = series_layout(obj, s, o);
        }
        PyObject *out = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        if (out) return out;
    } catch (const Unsupported &) {
        // repr() takes over
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (abi::__forced_unwind &) {
        thread_exit_caught();
    } catch (...) {
        // out of memory and the like: repr() takes over
    }
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_Exception)) PyErr_Clear();
    return nullptr;
}

}  // namespace zc
