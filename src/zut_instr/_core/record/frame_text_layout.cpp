// Text layout helpers of the native frame text: padding, side-by-side gluing,
// fixed widths and the trimming rules of pandas' console formatter; and the
// row/column selections that truncation makes.
#include "frame_text_impl.hpp"

#include <algorithm>

namespace zc {
namespace ft {

// Counts the bytes that do not continue a UTF-8 sequence (those not of the form 10xxxxxx), so "é",
// two bytes long, has width 1.
Py_ssize_t width(const Text &s) {
    Py_ssize_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

Py_ssize_t max_width(const Column &c) {
    Py_ssize_t m = 0;
    for (const Text &s : c) m = std::max(m, width(s));
    return m;
}

// The first n code points of s.
static Text prefix(const Text &s, Py_ssize_t n) {
    if (n <= 0) return Text();
    Py_ssize_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut falls just before the lead byte of code point n + 1, so a multi-byte
            // character is never split.
            if (seen == n) return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

Text pad(const Text &s, Py_ssize_t w, Just mode) {
    Py_ssize_t n = width(s);
    // Text already at or over the width comes back whole; shortening is left to fixed_width.
    if (n >= w) return s;
    Py_ssize_t marg = w - n, left;
    switch (mode) {
        case Just::Left: left = 0; break;
        case Just::Right: left = marg; break;
        // An odd margin puts its spare blank on the left only when w is odd too: "ab" in 5 gets 2
        // left and 1 right, "a" in 4 gets 1 left and 2 right.
        default: left = marg / 2 + (marg & w & 1); break;  // str.center
    }
    Text out;
    out.reserve(s.size() + static_cast<size_t>(marg));
    out.append(static_cast<size_t>(left), ' ');
    out += s;
    out.append(static_cast<size_t>(marg - left), ' ');
    return out;
}

void pad_all(Column &c, Py_ssize_t w, Just mode) {
    for (Text &s : c) s = pad(s, w, mode);
}

Text adjoin(Py_ssize_t space, const std::vector<const Column *> &cols) {
    if (cols.empty()) unsupported();
    std::vector<Py_ssize_t> lengths;
    size_t max_len = 0, total = 0;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i]->empty()) unsupported();  // max() of nothing
        // The gap is counted into the column's own length, so a single padding step below covers
        // both alignment and spacing.
        lengths.push_back(max_width(*cols[i]) + (i + 1 < cols.size() ? space : 0));
        max_len = std::max(max_len, cols[i]->size());
        total += static_cast<size_t>(lengths.back()) + 1;
    }
    Text out;
    out.reserve(total * max_len + 16);
    for (size_t r = 0; r < max_len; ++r) {
        if (r) out += '\n';
        for (size_t i = 0; i < cols.size(); ++i) {
            Py_ssize_t used = 0;
            if (r < cols[i]->size()) {
                const Text &cell = (*cols[i])[r];
                out += cell;
                used = width(cell);
            }
            // A column that has run out of rows has used == 0 and gets its full length in blanks.
            // The last column is padded as well, so lines may end in blanks and all have equal
            // width.
            if (used < lengths[i]) out.append(static_cast<size_t>(lengths[i] - used), ' ');
        }
    }
    return out;
}

Text adjoin(Py_ssize_t space, const std::vector<Column> &cols) {
    std::vector<const Column *> refs;
    for (const Column &c : cols) refs.push_back(&c);
    return adjoin(space, refs);
}

void fixed_width(Column &c, Just mode, Opt minimum, Opt max_colwidth) {
    if (c.empty()) return;
    Py_ssize_t max_len = max_width(c);
    if (minimum) max_len = std::max<Py_ssize_t>(max_len, *minimum);
    // The cap is applied after the minimum and wins over it.
    if (max_colwidth && max_len > *max_colwidth) max_len = *max_colwidth;
    // A string can exceed max_len only when the cap was applied, so the prefix length here is at
    // least 1: with a cap of 10, a string of 15 keeps 7 characters plus the dots. With a cap of 3
    // or less, long strings stay whole and pad leaves them alone.
    if (max_colwidth && *max_colwidth > 3)
        for (Text &s : c)
            if (width(s) > max_len) s = prefix(s, max_len - 3) + "...";
    pad_all(c, max_len, mode);
}

void trim_front(Column &c) {
    if (c.empty()) return;
    size_t k = SIZE_MAX;
    for (const Text &s : c) {
        size_t lead = 0;
        while (lead < s.size() && s[lead] == ' ') ++lead;
        // k never exceeds the length of any string, so the erase below is in range even for an
        // all-blank one.
        k = std::min(k, lead);
    }
    if (k)
        for (Text &s : c) s.erase(0, k);
}

// "  -12.340" and the like: blanks, an optional sign, digits, a point, digits.
static bool decimal_number(const Text &s) {
    size_t i = 0, n = s.size();
    while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t d = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    // At least one digit must precede the point, so "nan", "5" and ".5" are not decimal numbers,
    // while "1." is.
    if (i == d || i == n || s[i] != '.') return false;
    for (++i; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

void trim_float_zeros(Column &c) {
    // Zeros are dropped from all decimal numbers alike while every one of them
    // ends with a zero; the point stops it.
    size_t k = SIZE_MAX;
    bool any = false;
    for (const Text &s : c) {
        if (!decimal_number(s)) continue;
        any = true;
        size_t z = 0;
        while (z < s.size() && s[s.size() - 1 - z] == '0') ++z;
        k = std::min(k, z);
    }
    // Without a decimal number k is still SIZE_MAX and must not be used.
    if (!any) return;
    for (Text &s : c) {
        if (!decimal_number(s)) continue;
        // "1.500" and "2.250" end in 2 and 1 zeros, so k is 1 and they become "1.50" and "2.25".
        s.resize(s.size() - k);
        // "1.000" and "2.000" lose 3 zeros each and would end in a bare point, so one zero is put
        // back.
        if (s.back() == '.') s += '0';
    }
}

std::vector<Text> split_lines(const Text &s) {
    std::vector<Text> out;
    size_t from = 0;
    for (;;) {
        size_t nl = s.find('\n', from);
        if (nl == Text::npos) {
            // The rest is pushed even when empty: "a\n" gives "a" and "", and an empty text gives
            // one empty line.
            out.push_back(s.substr(from));
            return out;
        }
        out.push_back(s.substr(from, nl - from));
        from = nl + 1;
    }
}

// ---- selections -------------------------------------------------------------

Sel Sel::all(const IndexSrc &ix) {
    Sel s;
    if (ix.size) s.segs.push_back({0, ix.size});
    s.range = ix.range;
    s.step = ix.step;
    return s;
}

Py_ssize_t Sel::size() const {
    Py_ssize_t n = 0;
    for (const Seg &g : segs) n += g.len;
    return n;
}

Py_ssize_t Sel::at(Py_ssize_t i) const {
    for (const Seg &g : segs) {
        if (i < g.len) return g.start + i;
        i -= g.len;
    }
    unsupported();
}

// Positions [from, from + n) of this selection.
static Sel slice(const Sel &s, Py_ssize_t from, Py_ssize_t n) {
    // Skips whole segments until `from` falls inside one, then takes pieces until n runs out; an n
    // past the end is clipped. From segments {0, 5} and {95, 5}, from = 3 and n = 4 give {3, 2}
    // and {95, 2}.
    Sel out;
    out.range = s.range;
    out.step = s.step;
    for (const Sel::Seg &g : s.segs) {
        if (n <= 0) break;
        if (from >= g.len) {
            from -= g.len;
            continue;
        }
        Py_ssize_t take = std::min<Py_ssize_t>(g.len - from, n);
        out.segs.push_back({g.start + from, take});
        n -= take;
        from = 0;
    }
    return out;
}

Sel Sel::head(long long k) const {
    Py_ssize_t n = size();
    // A negative k drops that many from the end: of 10 positions head(-3) keeps 7, and head(-12)
    // keeps none.
    if (k < 0) k = std::max<long long>(0, n + k);
    return slice(*this, 0, static_cast<Py_ssize_t>(std::min<long long>(k, n)));
}

Sel Sel::tail(long long k) const {
    Py_ssize_t n = size();
    if (k == 0 || k >= n) return *this;  // iloc[-0:] is everything
    // A negative k skips positions at the front: tail(-3) of 10 starts at 3, and slice clips the
    // count of 10 to the 7 left.
    if (k < 0) return slice(*this, static_cast<Py_ssize_t>(std::min<long long>(-k, n)), n);
    return slice(*this, n - static_cast<Py_ssize_t>(k), static_cast<Py_ssize_t>(k));
}

Sel Sel::concat(const Sel &a, const Sel &b, const IndexSrc &ix) {
    Sel out;
    out.segs = a.segs;
    out.segs.insert(out.segs.end(), b.segs.begin(), b.segs.end());
    // The positions are complete from here on; the early returns below only leave the range flag
    // off.
    out.range = false;
    if (!(a.range && b.range)) return out;
    // Two RangeIndex slices stay a RangeIndex when their labels continue one
    // arithmetic progression (a first slice of one label sets no step).
    std::optional<long long> start, step, next;
    for (const Sel *p : {&a, &b}) {
        Py_ssize_t n = p->size();
        if (!n) continue;
        long long first = ix.value(p->at(0)), last = ix.value(p->at(n - 1));
        if (!start) {
            start = first;
            if (n > 1) step = p->step;
        } else if (!step) {
            if (first == *start) return out;
            // With a single label so far, the distance to the next part's first label becomes the
            // step: labels 0 and 9 give step 9. Equal labels would give step 0, which no range can
            // have.
            step = first - *start;
        }
        // A part of several labels must have the common step itself, and must start where the
        // previous part would continue: 0..4 followed by 95..99 fails because next is 5.
        if ((step != p->step && n > 1) || (next && first != *next)) return out;
        if (step) next = last + *step;
    }
    out.range = true;
    // No step is known when both parts are empty or there is just one label in all; 1 is used
    // then.
    out.step = step ? *step : 1;
    return out;
}

}  // namespace ft
}  // namespace zc
