// Data-file readers: a pandas reader becomes a replacement that reads the
// file found by its base name, samples and records the frame, or hands out a
// made-up frame.
#include <algorithm>

#include "zut_pandas.hpp"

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
    py::str csvdir(PyTuple_GET_ITEM(lookup.ptr(), 1));
    py::object glob = global("glob").attr("glob");
    py::dict file_map;
    for (py::handle variant : py::handle(PyTuple_GET_ITEM(lookup.ptr(), 0))) {
        py::str suffix = py::str("/**/*.") + py::str(variant);
        for (py::str root : {py::str("."), csvdir})
            for (auto found : glob(root + suffix, py::arg("recursive") = true)) {
                py::str path(found);
                file_map[basename(path)] = path;
            }
    }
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
    for (py::handle key : {py::handle(py::str("file")), first_param}) {
        if (!key.is_none() && fa.kwargs.contains(key)) {
            fa.file = fa.kwargs[key];
            PyDict_DelItem(fa.kwargs.ptr(), key.ptr());
            return fa;
        }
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
    // the data of a path that does not.
    if (lookup_allowed && setting("ZUT_CSV_FILE_LOOKUP") && is_exact_str(file) &&
        !zc::truth(zc::import("os.path").attr("exists")(file))) {
        py::dict file_map = data_files(lookup);
        py::object base = basename(file);
        if (file_map.contains(base)) file = file_map[base];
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
    if (setting("ZUT_USE_ONLY_DUMMY_DF")) {
        replacements.append(mk_dummy_df);
    } else {
        replacements.append(my_read_data);
        if (setting("ZUT_RECOVER_EXCEPTION")) replacements.append(mk_dummy_df);
    }
    global("tape").attr("redefine")(pd, method_name, replacements);
    zc::wrap::register_func(pd, method_name);
}

}  // namespace

void init_readers(py::module_ &m) {
    m.def("wrap_read", &wrap_read, py::arg("method_name"), py::arg("extensions") = py::none());
}

}  // namespace zp
