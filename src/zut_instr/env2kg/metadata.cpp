// env2kg: Env2Kg.make_exprs, the export of an Env as expression entries, with
// the source metadata of each entry.
#include "env2kg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2k {

py::dict make_entry(py::handle expr, py::handle binding, py::handle output, py::object &rest) {
    py::object split[3];
    unpack(global("split_input")(binding), split, 3);
    py::dict entry;
    entry["expr"] = expr;
    entry["param"] = split[0];
    entry["input"] = split[1];
    entry["output"] = output;
    rest = split[2];
    return entry;
}

namespace {

// The named file opened for reading as text, or a null object when it is not
// a regular file: a FIFO or a device named in the metadata would block the
// export or never end.  The file is opened without blocking and checked
// before it is read.  Only path names count: a number would name one of the
// process's own descriptors, which the export must neither read nor close.
py::object open_regular(py::handle filename) {
    PyObject *raw = nullptr;
    if (!PyUnicode_FSConverter(filename.ptr(), &raw)) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    py::object path = steal(raw);
    int fd;
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(PyBytes_AS_STRING(raw), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Py_END_ALLOW_THREADS
    if (fd < 0) return py::object();
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return py::object();
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // from here on the file object owns the descriptor
    return attr_of(zc::import("builtins"), "open")(fd);
}

// Line `lineno` (counting from 1) of the named file, or "" when the file has
// fewer lines.  A file that cannot be opened or decoded gives "" as well: one
// unreadable source file must not cost the whole export its entries.
py::object read_line(py::handle filename, Py_ssize_t lineno) {
    py::object line = py::str("");
    if (lineno < 1) return line;
    py::object f = open_regular(filename);
    if (!f) return line;
    try {
        py::object readline = attr_of(f, "readline");
        // past the end every read gives "", so the reads stop there
        for (Py_ssize_t i = 0; i < lineno; ++i) {
            line = readline();
            if (!truth(line)) break;
        }
    } catch (py::error_already_set &e) {
        try {
            attr_of(f, "close")();
        } catch (py::error_already_set &ce) {
            if (!ce.matches(PyExc_Exception)) throw;  // the read's error is reported
        }
        if (e.matches(PyExc_OSError) || e.matches(PyExc_UnicodeDecodeError)) return py::str("");
        throw;
    }
    attr_of(f, "close")();
    return line;
}

// The "metadata" tuple of one entry of target `c`.
py::object make_metadata(py::handle env, py::handle c, py::handle pc_info) {
    py::list res;
    py::object positions = attr_of(env, "yield_value_metadata")(c);
    py::str fkey("filename"), lkey("lineno");
    py::object it = iter_of(positions);
    for (py::object md = next_of(it); md; md = next_of(it)) {
        py::object get = attr_of(md, "get");
        py::object filename = get(fkey);
        if (!truth(filename)) filename = py::str("");
        py::object lineno = get(lkey);
        if (!truth(lineno)) lineno = py::int_(0);
        py::object snippet = py::str("");
        if (truth(filename)) {
            py::object n = steal(PyNumber_Index(lineno.ptr()));
            Py_ssize_t k = PyLong_AsSsize_t(n.ptr());
            if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
            snippet = read_line(filename, k);
        }
        snippet = attr_of(snippet, "strip")();
        py::dict entry;
        entry["filename"] = filename;
        entry["lineno"] = lineno;
        entry["pc"] = pc_info;
        entry["snippet"] = snippet;
        res.append(entry);
    }
    if (res.empty()) {
        py::dict entry;
        entry["pc"] = pc_info;
        res.append(entry);
    }
    return steal(PyList_AsTuple(res.ptr()));
}

// The default targets: the column labels of the Env, sorted.
py::list default_targets(py::handle env) {
    py::list out;
    py::str prefix("column:");
    py::object it = iter_of(attr_of(env, "keys")());
    for (py::object k = next_of(it); k; k = next_of(it))
        if (starts_with(k, prefix)) out.append(k);
    out.attr("sort")();
    return out;
}

}  // namespace

py::object make_exprs(py::object self, py::object env, py::object targets) {
    targets = zc::one_if_text(targets);  // one label
    if (!truth(targets)) targets = default_targets(env);
    py::list exprs;
    py::object it = iter_of(targets);
    for (py::object c = next_of(it); c; c = next_of(it)) {
        py::object vals = getitem(env, c);
        if (vals.is_none()) continue;
        py::object vit = iter_of(vals);
        for (py::object val = next_of(vit); val; val = next_of(vit)) {
            py::object pair[2];
            unpack(attr_of(self, "make_expr")(val), pair, 2);
            if (pair[0].is_none()) continue;
            py::object rest;
            py::dict entry = make_entry(pair[0], pair[1], c, rest);
            entry["metadata"] = make_metadata(env, c, rest);
            exprs.append(entry);
        }
    }
    return std::move(exprs);
}

}  // namespace e2k
