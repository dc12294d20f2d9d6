// Data-file readers: a pandas reader becomes a replacement that reads the
// file found by its base name, samples and records the frame, or hands out a
// made-up frame.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zut_pandas.hpp"

#include "record/exceptions.hpp"
#include "record/outputs.hpp"
#include "record/writers.hpp"
#include "wrap/register.hpp"

namespace zp {
namespace {

namespace rec = zc::record;

// The part of a path text after its last "/" or "\".  Worked on the text
// itself: names the file system gives as surrogate escapes stay as they are.
py::object basename(py::handle x) {
    py::str s(x);
    Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    Py_ssize_t pos = -1;
    for (Py_UCS4 sep : {Py_UCS4('/'), Py_UCS4('\\')}) {
        Py_ssize_t at = PyUnicode_FindChar(s.ptr(), sep, 0, n, -1);
        if (at == -2) throw py::error_already_set();
        pos = std::max(pos, at);
    }
    if (pos < 0) return std::move(s);
    return zc::steal(PyUnicode_Substring(s.ptr(), pos + 1, n));
}

// ---- the search for data files ----
//
// The data files below a root are the entries whose names end in "." and an
// extension form, found as the recursive glob of "<root>/**/*.<form>" finds
// them, in the same order:
//   - directories in preorder: a directory, then each of its subdirectories
//     with everything below it, in the order the directory lists them;
//   - within a directory, its matching entries in the order it lists them;
//     only a regular file that can be opened for reading counts (a link to
//     one included): a directory, a FIFO, a device, a socket, a broken link
//     or a file the process may not read is no data file, whatever its name;
//   - names that begin with "." are neither matched nor descended into;
//   - links to directories are followed.
// Unlike the glob, the walk keeps its own stack (a tree of any depth is
// walked) and enters each real directory, told by its device and inode, only
// once: a link back to a directory already walked (a link to ".", or to an
// ancestor) adds nothing, so the walk always ends.  A directory that cannot be
// listed adds nothing, as for the glob.  The root is taken literally (no
// pattern characters), and names are kept as the file system gives them
// (bytes that are no valid UTF-8 become surrogate escapes, as os.fsdecode
// makes them).

// One entry of a directory: its name, and whether it leads to a directory.
struct Entry {
    std::string name;
    bool dir;
};

// The entries of the directory at `path`, in the order it lists them, unless
// it cannot be listed or is one of `seen` (whose identity it then joins).
// Runs without the interpreter: it touches no Python object.
bool list_directory(const std::string &path, std::set<std::pair<dev_t, ino_t>> &seen, std::vector<Entry> &out) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) {
        close(fd);
        return false;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        bool dir = e->d_type == DT_DIR;
        if (name[0] != '.' && (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)) {
            struct stat target;  // where a link leads (following it)
            dir = fstatat(dirfd(d), name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        out.push_back({name, dir});
    }
    closedir(d);
    return true;
}

// Whether `path` is a regular file (after links) that the process can open
// for reading.  The type is checked before the file is opened, so a FIFO or a
// device is never opened (opening a FIFO waits for a writer, and opening a
// device may act on it); the open itself is non-blocking and checked again,
// for a file replaced meanwhile.  Runs without the interpreter.
bool readable_regular_file(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

bool has_pattern_characters(py::handle text) {
    for (Py_UCS4 c : {Py_UCS4('*'), Py_UCS4('?'), Py_UCS4('[')}) {
        Py_ssize_t at = PyUnicode_FindChar(text.ptr(), c, 0, PyUnicode_GET_LENGTH(text.ptr()), 1);
        if (at == -2) throw py::error_already_set();
        if (at >= 0) return true;
    }
    return false;
}

// The texts the glob of "<root>/**/*.<form>" puts before the path below the
// root: the root without trailing slashes (unless it is all slashes), and a
// slash.
py::str root_prefix(const py::str &root) {
    py::str head = root + py::str("/");
    py::str stripped = head.attr("rstrip")("/");
    if (py::len(stripped) > 0) head = stripped;
    if (!zc::truth(head.attr("endswith")("/"))) head = head + py::str("/");
    return head;
}

// The matching paths below `root` for each form, in the glob's order.
std::vector<py::list> search_below(const py::str &root, const py::list &forms) {
    size_t nforms = py::len(forms);
    std::vector<py::list> found(nforms);
    py::str prefix = root_prefix(root);
    PyObject *encoded = PyUnicode_EncodeFSDefault(prefix.ptr());
    if (!encoded) {
        zc::absorb_exception();  // a root no file system name can spell holds nothing
        return found;
    }
    std::string top(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);

    // Each form matches by the end of the name ("." and the form, as bytes of
    // the file system), or, holding pattern characters, as fnmatch matches.
    std::vector<std::string> suffix(nforms);
    std::vector<bool> plain(nforms, true), never(nforms, false);
    py::object fnmatchcase;
    for (size_t f = 0; f < nforms; ++f) {
        py::str form(forms[f]);
        if (has_pattern_characters(form)) {
            plain[f] = false;
            if (!fnmatchcase) fnmatchcase = zc::import("fnmatch").attr("fnmatchcase");
            continue;
        }
        PyObject *b = PyUnicode_EncodeFSDefault((py::str(".") + form).ptr());
        if (!b) {
            zc::absorb_exception();
            never[f] = true;  // no name the file system gives can end so
            continue;
        }
        suffix[f].assign(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
        Py_DECREF(b);
    }

    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> todo{""};  // directories to walk, relative to the root; the next one last
    std::vector<Entry> entries;
    std::vector<std::string> below;
    while (!todo.empty()) {
        std::string rel = std::move(todo.back());
        todo.pop_back();
        entries.clear();
        bool listed;
        {
            py::gil_scoped_release unlocked;
            listed = list_directory(top + rel, seen, entries);
        }
        if (PyErr_CheckSignals() < 0) throw py::error_already_set();
        if (!listed) continue;
        below.clear();
        for (const Entry &e : entries) {
            if (e.name[0] == '.') continue;
            std::string path = rel + e.name;
            py::object text;  // the path's text, made once it is wanted
            auto path_text = [&]() -> py::object {
                if (!text)
                    text = prefix + zc::steal(PyUnicode_DecodeFSDefaultAndSize(
                                        path.data(), static_cast<Py_ssize_t>(path.size())));
                return text;
            };
            int data_file = -1;  // whether the entry is a data file, asked once it matches a form
            for (size_t f = 0; f < nforms; ++f) {
                bool match;
                if (never[f]) {
                    match = false;
                } else if (plain[f]) {
                    const std::string &end = suffix[f];
                    match = e.name.size() >= end.size() &&
                            e.name.compare(e.name.size() - end.size(), end.size(), end) == 0;
                } else {
                    py::object name = zc::steal(PyUnicode_DecodeFSDefaultAndSize(
                        e.name.data(), static_cast<Py_ssize_t>(e.name.size())));
                    match = zc::truth(fnmatchcase(name, py::str("*.") + py::str(forms[f])));
                }
                if (!match) continue;
                if (data_file < 0) {
                    py::gil_scoped_release unlocked;
                    data_file = readable_regular_file(top + path);
                }
                if (data_file && PyList_Append(found[f].ptr(), path_text().ptr()) < 0) throw py::error_already_set();
            }
            if (e.dir) below.push_back(path + "/");
        }
        for (auto it = below.rbegin(); it != below.rend(); ++it) todo.push_back(std::move(*it));
    }
    return found;
}

// Whether the file at the path text `path` is a data file now (see
// readable_regular_file): a path no file system name can spell is none.
bool is_data_file(py::handle path) {
    PyObject *encoded = PyUnicode_EncodeFSDefault(path.ptr());
    if (!encoded) {
        zc::absorb_exception();
        return false;
    }
    std::string name(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    if (name.find('\0') != std::string::npos) return false;
    py::gil_scoped_release unlocked;
    return readable_regular_file(name);
}

// The data files a reader looks missing files up in: base name -> path, from
// the searches of "./**/*.<ext>" and "<csvdir>/**/*.<ext>" for every extension
// form in turn; a later path of the same base name replaces an earlier one.
// The search runs at the first lookup (relative to the working directory of
// that moment) and its map serves the rest of the process.
// lookup: (extension forms, csvdir, cache), the cache a list that holds the
// map once it is made.
py::dict data_files(py::handle lookup) {
    py::handle cache = PyTuple_GET_ITEM(lookup.ptr(), 2);
    if (PyList_GET_SIZE(cache.ptr()) > 0) return py::reinterpret_borrow<py::dict>(PyList_GET_ITEM(cache.ptr(), 0));
    py::list forms(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(lookup.ptr(), 0)));
    py::str csvdir(PyTuple_GET_ITEM(lookup.ptr(), 1));
    std::vector<py::str> roots{py::str("."), csvdir};
    // Each search is announced to audit hooks as the glob it stands for.
    for (py::handle form : forms)
        for (const py::str &root : roots) {
            py::str pattern = root + py::str("/**/*.") + py::str(form);
            if (PySys_Audit("glob.glob", "Oi", pattern.ptr(), 1) < 0) throw py::error_already_set();
        }
    // One walk per root (the same directory given twice is walked once).
    std::vector<std::vector<py::list>> found;
    found.push_back(search_below(roots[0], forms));
    bool same = root_prefix(roots[0]).equal(root_prefix(roots[1]));
    found.push_back(same ? found[0] : search_below(roots[1], forms));
    py::dict file_map;
    for (size_t f = 0; f < py::len(forms); ++f)
        for (size_t r = 0; r < roots.size(); ++r)
            for (py::handle path : found[r][f]) file_map[basename(path)] = path;
    if (PyList_Append(cache.ptr(), file_map.ptr()) < 0) throw py::error_already_set();
    return file_map;
}

// The file argument of a reader call: the first positional argument, else the
// keyword "file", else the keyword of the reader's own first parameter.
struct FileArg {
    py::object file;
    py::tuple rest;   // positional arguments after the file
    py::dict kwargs;  // keywords without the file's own
};

// The replacement's first argument: the reader it stands in for.
py::object leading(const zc::CallArgs &ca, const char *fn) {
    if (ca.nargs() >= 1) return py::reinterpret_borrow<py::object>(ca.arg(0));
    for (Py_ssize_t k = 0; k < ca.nkw(); ++k)
        if (PyUnicode_CompareWithASCIIString(ca.kwname(k), "orig_func") == 0)
            return py::reinterpret_borrow<py::object>(ca.kwvalue(k));
    throw py::type_error(std::string(fn) + "() missing required positional argument: 'orig_func'");
}

FileArg file_arg(const zc::CallArgs &ca, py::handle first_param, const char *fn) {
    FileArg fa;
    py::tuple pos = ca.pos();
    fa.kwargs = ca.kwargs();
    if (pos.size() >= 2) {
        fa.file = pos[1];
        fa.rest = pos[py::slice(2, pos.size(), 1)];
        return fa;
    }
    fa.rest = py::tuple();
    // Both names outlive the loop: "file" is interned for the process, and the
    // first parameter's name is held by the reader's state.
    static PyObject *k_file = zc::interned("file");
    for (PyObject *key : {k_file, first_param.ptr()}) {
        if (key == Py_None) continue;
        PyObject *file = PyDict_GetItemWithError(fa.kwargs.ptr(), key);
        if (!file) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;
        }
        fa.file = py::reinterpret_borrow<py::object>(file);
        if (PyDict_DelItem(fa.kwargs.ptr(), key) < 0) throw py::error_already_set();
        return fa;
    }
    throw py::type_error(std::string(fn) + "() missing 1 required positional argument: 'file'");
}

py::object reader_first_parameter(py::object reader) {
    try {
        py::list params(global("inspect").attr("signature")(reader).attr("parameters"));
        if (params.size() > 0) return params[0];
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
    }
    return py::none();
}

// state: (method_name, lookup, first_param, lookup_allowed), lookup as data_files takes it.
py::object read_data(py::handle state, const zc::CallArgs &ca) {
    py::handle method_name = PyTuple_GET_ITEM(state.ptr(), 0);
    py::handle lookup = PyTuple_GET_ITEM(state.ptr(), 1);
    py::handle first_param = PyTuple_GET_ITEM(state.ptr(), 2);
    bool lookup_allowed = PyTuple_GET_ITEM(state.ptr(), 3) == Py_True;
    py::object orig_func = leading(ca, "my_read_data");
    FileArg fa = file_arg(ca, first_param, "my_read_data");
    py::object file = fa.file;
    // A path that exists is read as named; the base-name lookup finds
    // the data of a path that does not.  The map holds the data files of
    // the search; one that is no longer a readable regular file when it is
    // wanted is passed over, and the reader then answers for the path as
    // the program named it.
    if (lookup_allowed && setting("ZUT_CSV_FILE_LOOKUP") && is_exact_str(file) &&
        !zc::truth(zc::import("os.path").attr("exists")(file))) {
        py::dict file_map = data_files(lookup);
        py::object base = basename(file);
        if (file_map.contains(base)) {
            py::object found = file_map[base];
            if (is_data_file(found)) file = found;
        }
    }
    py::object df = orig_func(file, *fa.rest, **fa.kwargs);
    // Only frames have labels to track and rows to sample; other results
    // (chunk readers, dictionaries of sheets, unpickled objects) pass whole.
    bool frame = is_frame(df);
    py::object ocs = py::none();
    if (frame && setting("ZUT_TRACK_COLUMNS_FROM_CSV")) ocs = py::list(df.attr("columns"));
    if (frame && !setting("ZUT_USE_ACTUAL_DATA")) {
        // At most the rows there are, and none for a count of 0 or less.
        py::object n = global("CONFIG")["n_samples"];
        py::object rows = py::int_(py::len(df));
        if (compare(rows, n, Py_LT)) n = rows;
        if (compare(n, py::int_(0), Py_LT)) n = py::int_(0);
        df = df.attr("sample")(py::arg("n") = n);
    }
    py::dict ios;
    ios["file"] = file;
    py::list oos;
    oos.append(df);
    rec::write_call({method_name, py::handle(), ocs, ios, oos, py::handle()});
    py::object text = zc::steal(PyObject_Format(file.ptr(), py::str("").ptr()));
    rec::write(py::str("read the dataset: ") + text);
    return df;
}

// state: (method_name, first_param).
py::object made_up_frame(py::handle state, const zc::CallArgs &ca) {
    leading(ca, "mk_dummy_df");
    FileArg fa = file_arg(ca, PyTuple_GET_ITEM(state.ptr(), 1), "mk_dummy_df");
    py::object df = global("mkdf")();
    py::dict ios;
    ios["file"] = fa.file;
    py::list oos;
    oos.append(df);
    rec::write_call({PyTuple_GET_ITEM(state.ptr(), 0), py::handle(), py::handle(), ios, oos, py::handle()});
    return df;
}

// The real read with the made-up frame behind it, for a reader installed while
// recovery was on.  A failing read is answered with a made-up frame only while
// ZUT_RECOVER_EXCEPTION is still true at that read; otherwise the reader's own
// exception goes on as it would from the real read alone.  A failure it
// answers is written to the outputs as the composite of alternatives writes
// each failed one; one it lets through is written by that composite.  So with
// recovery off at the read, the read leaves the records and lines it leaves in
// a process where recovery was off from the start.
// state: (my_read_data, mk_dummy_df).
py::object read_or_made_up(py::handle state, const zc::CallArgs &ca) {
    PyObject *read = ca.forward(PyTuple_GET_ITEM(state.ptr(), 0));
    if (read) return zc::steal(read);
    py::error_already_set e;
    if (!e.matches(PyExc_Exception) || !setting("ZUT_RECOVER_EXCEPTION")) throw e;
    rec::dump_exception(e, "composite_func");
    return zc::steal(ca.forward(PyTuple_GET_ITEM(state.ptr(), 1)));
}

void wrap_read(py::object method_name, py::object extensions) {
    py::list variants;
    if (py::bool_(extensions)) {
        py::set seen;
        for (auto ext : extensions)
            for (const char *conv : {"lower", "upper"}) {
                py::object v = ext.attr(conv)();
                if (!seen.contains(v)) {
                    seen.add(v);
                    variants.append(v);
                }
            }
    }
    // The data directory is taken now; its files are searched only when a
    // missing file is first looked up (data_files).
    py::object config_csvdir = global("CONFIG")["csvdir"];
    py::str csvdir = py::bool_(config_csvdir) ? py::str(config_csvdir) : py::str(".");
    py::tuple lookup = py::make_tuple(py::tuple(variants), csvdir, py::list());

    py::object pd = global("pd");
    // Readers that unpickle what they read never take another file of the same
    // name in place of the one the program named.
    std::string reader = py::str(method_name);
    bool lookup_allowed = reader != "read_pickle" && reader != "read_hdf";
    py::object first_param = reader_first_parameter(pd.attr(method_name));
    py::object my_read_data = native.closure("wrap_read.<locals>.my_read_data", {"orig_func", "*args", "**kwargs"},
                                             py::make_tuple(method_name, lookup, first_param, py::bool_(lookup_allowed)),
                                             &read_data);
    py::object mk_dummy_df = native.closure("wrap_read.<locals>.mk_dummy_df", {"orig_func", "*args", "**kwargs"},
                                            py::make_tuple(method_name, first_param), &made_up_frame);

    py::list replacements;
    if (setting("ZUT_USE_ONLY_DUMMY_DF"))
        replacements.append(mk_dummy_df);
    else if (setting("ZUT_RECOVER_EXCEPTION"))
        replacements.append(native.closure("wrap_read.<locals>.read_or_made_up", {"orig_func", "*args", "**kwargs"},
                                           py::make_tuple(my_read_data, mk_dummy_df), &read_or_made_up));
    else
        replacements.append(my_read_data);
    global("tape").attr("redefine")(pd, method_name, replacements);
    zc::wrap::register_func(pd, method_name);
}

}  // namespace

void init_readers(py::module_ &m) {
    m.def("wrap_read", &wrap_read, py::arg("method_name"), py::arg("extensions") = py::none());
}

}  // namespace zp
