// The registration table `wrappers` and the installation loop that hands each
// of its entries to `wrap_pd_call`.
//
// An entry is the tuple (target, name, ics, ios, mkret[, mkerr or {"to_expand": [...]}]).
// The table is written here as compact static data: per target group, the
// attribute path of the target and its method names in table order, plus the
// few entries that carry values.  The entries are built as Python tuples (the
// target looked up afresh for each entry), the whole list before the first one
// is installed.
#include "zut_pandas.hpp"

#include <cstring>
#include <utility>
#include <vector>

namespace zp {

namespace {

// Input-column parameter lists.
enum Ics : unsigned char { NO_ICS, ICS_PIVOT, ICS_ON, ICS_BY };
// Result builders.
enum Ret : unsigned char { NO_RET, RET_DF, RET_SERIES };
// The optional sixth item.
enum Extra : unsigned char { NO_EXTRA, MKERR, EXPAND_OBJS, EXPAND_OTHER };

// What an entry carries beyond target and name. A row here adds no entry by itself: it is found by
// name while the group's name list is walked, so a row whose name is missing from that list would
// never be read.
struct Special {
    const char *name;
    // NO_ICS and NO_RET both turn into None in the finished tuple, so the positions of the later
    // items stay the same whatever a row leaves out.
    Ics ics;
    Ret ret;
    // Decides the length of the tuple: NO_EXTRA gives five items, the other values add a sixth,
    // which is either an error handler or a keyword dictionary.
    Extra extra;
};

// One target with its names. The pointers refer to the static arrays below and own nothing, so a
// group must not be built from arrays that go out of scope.
struct Group {
    const char *const *path;  // module global, then attribute names; nullptr-terminated
    // List order is installation order. A name that stands twice yields two entries, both with the
    // same special values.
    const char *const *names;
    size_t n_names;
    // May be null when n_specials is 0, because the search then ends before it reads the pointer.
    const Special *specials;
    size_t n_specials;
};

// Works on a true array whose size is visible here. Given a pointer to names it would compile and
// quietly yield 1, since a pointer to pointers is as large as one element.
#define ZP_N(a) (sizeof(a) / sizeof((a)[0]))

// The first string is looked up as a module global, the rest as attributes. The closing nullptr is
// what stops the walk in target(), so a path without it would be read past its end.
const char *const kNdarrayPath[] = {"zut_numpy", "ndarray", nullptr};
// The name arrays carry no terminator; their length reaches the group through ZP_N, so a name can
// be added here without changing a count elsewhere.
const char *const kNdarray[] = {
    "all",      "any",       "argmax",     "argmin",   "argpartition", "argsort",  "astype",       "byteswap",
    "choose",   "clip",      "compress",   "conj",     "conjugate",    "copy",     "cumprod",      "cumsum",
    "diagonal", "dot",       "dump",       "dumps",    "fill",         "flatten",  "getfield",     "item",
    "itemset",  "max",       "mean",       "min",      "newbyteorder", "nonzero",  "partition",    "prod",
    "ptp",      "put",       "ravel",      "repeat",   "reshape",      "resize",   "round",        "searchsorted",
    "setfield", "setflags",  "sort",       "squeeze",  "std",          "sum",      "swapaxes",     "take",
    "tobytes",  "tofile",    "tolist",     "tostring", "trace",        "transpose", "var",         "view"};

const char *const kTimestampPath[] = {"pd", "Timestamp", nullptr};
// Plain attributes such as day stand beside callables such as strptime. The table makes no
// distinction: the entry holds just the name, and the kind of object is left to the installation.
const char *const kTimestamp[] = {"day",  "dayofweek", "dayofyear", "daysinmonth", "days_in_month", "hour",
                                  "month", "week",     "year",      "strptime",    "to_datetime64"};

// A path of one name: the target is the pandas module itself, not a class. Its entries are
// therefore passed over when inherited properties are shared.
const char *const kPandasPath[] = {"pd", nullptr};
const char *const kPandas[] = {
    "array",        "bdate_range",  "concat",        "crosstab",     "cut",          "date_range",
    "eval",         "factorize",    "get_dummies",   "infer_freq",   "interval_range", "isna",
    "isnull",       "json_normalize", "lreshape",    "melt",         "merge",        "merge_asof",
    "merge_ordered", "notna",       "notnull",       "period_range", "pivot",        "pivot_table",
    "qcut",         "read_clipboard", "read_feather", "read_fwf",    "read_gbq",     "read_html",
    "read_json",    "read_orc",     "read_parquet",  "read_sas",     "read_spss",    "read_sql",
    "read_stata",   "read_table",   "set_eng_float_format", "show_versions", "test",  "timedelta_range",
    "to_datetime",  "to_numeric",   "to_pickle",     "to_timedelta", "unique",       "value_counts",
    "wide_to_long"};
// An extra does not need a result builder. The concat row becomes (pd, "concat", None, None, None,
// {"to_expand": ["objs"]}), with the None for mkret still filling the fifth place.
const Special kPandasSpecial[] = {
    {"concat", NO_ICS, NO_RET, EXPAND_OBJS},
    {"pivot", ICS_PIVOT, RET_DF, NO_EXTRA},
    {"pivot_table", ICS_PIVOT, RET_DF, NO_EXTRA},
};

const char *const kDataFramePath[] = {"pd", "DataFrame", nullptr};
// Properties such as loc, iloc and values are listed among the methods. loc and iloc return in the
// Series list with equal values, which is what lets the two classes share one recording property
// at the end.
const char *const kDataFrame[] = {
    "abs",          "add",            "add_prefix",   "add_suffix",     "agg",           "aggregate",
    "align",        "all",            "any",          "append",         "apply",         "applymap",
    "asfreq",       "asof",           "assign",       "astype",         "at_time",       "backfill",
    "between_time", "bfill",          "bool",         "boxplot",        "clip",          "combine",
    "combine_first", "compare",       "convert_dtypes", "copy",         "corr",          "corrwith",
    "count",        "cov",            "cummax",       "cummin",         "cumprod",       "cumsum",
    "describe",     "diff",           "div",          "divide",         "dot",           "drop",
    "drop_duplicates", "droplevel",   "dropna",       "duplicated",     "eq",            "equals",
    "eval",         "ewm",            "expanding",    "explode",        "ffill",         "fillna",
    "filter",       "first",          "first_valid_index", "floordiv",  "ge",            "get",
    "groupby",      "gt",             "head",         "hist",           "idxmax",        "idxmin",
    "iloc",         "infer_objects",  "info",         "insert",         "interpolate",   "isin",
    "isna",         "isnull",         "items",        "iteritems",      "iterrows",      "itertuples",
    "join",         "keys",           "kurt",         "kurtosis",       "last",          "last_valid_index",
    "le",           "lookup",         "loc",          "lt",             "mad",           "mask",
    "max",          "mean",           "median",       "melt",           "memory_usage",  "merge",
    "min",          "mod",            "mode",         "mul",            "multiply",      "ne",
    "nlargest",     "notna",          "notnull",      "nsmallest",      "nunique",       "pad",
    "pct_change",   "pipe",           "pivot",        "pivot_table",    "pivot_table",   "pop",
    "pow",          "prod",           "product",      "quantile",       "query",         "radd",
    "rank",         "rdiv",           "reindex",      "reindex_like",   "rename",        "rename_axis",
    "reorder_levels", "replace",      "resample",     "reset_index",    "rfloordiv",     "rmod",
    "rmul",         "rolling",        "round",        "rpow",           "rsub",          "rtruediv",
    "sample",       "select_dtypes",  "sem",          "set_axis",       "set_index",     "shift",
    "skew",         "slice_shift",    "sort_index",   "sort_values",    "squeeze",       "stack",
    "std",          "sub",            "subtract",     "sum",            "swapaxes",      "swaplevel",
    "tail",         "take",           "to_clipboard", "to_csv",         "to_dict",       "to_excel",
    "to_feather",   "to_gbq",         "to_hdf",       "to_html",        "to_json",       "to_latex",
    "to_markdown",  "to_numpy",       "to_parquet",   "to_period",      "to_pickle",     "to_records",
    "to_sql",       "to_stata",       "to_timestamp", "to_xarray",      "transform",     "transpose",
    "truediv",      "truncate",       "tshift",       "tz_convert",     "tz_localize",   "unstack",
    "update",       "value_counts",   "values",       "var",            "where",         "xs"};
// Row order has no effect, as rows are matched by name. The join row uses all the fields at once
// and becomes (DataFrame, "join", ["on"], None, mkret_df, {"to_expand": ["other"]}). The builders
// named here pass a result through unless recovery is switched on and the result is None.
const Special kDataFrameSpecial[] = {
    {"drop", NO_ICS, RET_DF, NO_EXTRA},
    {"drop_duplicates", NO_ICS, RET_DF, NO_EXTRA},
    {"dropna", NO_ICS, RET_DF, NO_EXTRA},
    {"fillna", NO_ICS, RET_DF, NO_EXTRA},
    {"groupby", NO_ICS, RET_DF, NO_EXTRA},
    {"join", ICS_ON, RET_DF, EXPAND_OTHER},
    {"max", NO_ICS, RET_SERIES, NO_EXTRA},
    {"mean", NO_ICS, RET_SERIES, NO_EXTRA},
    {"median", NO_ICS, RET_SERIES, NO_EXTRA},
    {"merge", ICS_ON, RET_DF, NO_EXTRA},
    {"min", NO_ICS, RET_SERIES, NO_EXTRA},
    {"pivot", ICS_PIVOT, RET_DF, NO_EXTRA},
    {"pivot_table", ICS_PIVOT, RET_DF, NO_EXTRA},  // both entries of the name
    {"replace", NO_ICS, RET_DF, NO_EXTRA},
    {"reset_index", NO_ICS, RET_DF, NO_EXTRA},
    {"set_index", NO_ICS, RET_DF, NO_EXTRA},
    {"sort_values", ICS_BY, RET_DF, NO_EXTRA},
};

const char *const kSeriesPath[] = {"pd", "Series", nullptr};
// Names shared with DataFrame are repeated here because an entry belongs to one target. Giving loc
// or iloc a special row in just one of the two classes would make their entries differ and end the
// sharing.
const char *const kSeries[] = {
    "abs",          "add",          "add_prefix",     "add_suffix",   "agg",            "aggregate",
    "align",        "all",          "any",            "append",       "apply",          "argmax",
    "argmin",       "argsort",      "asfreq",         "asof",         "astype",         "at_time",
    "autocorr",     "backfill",     "between",        "between_time", "bfill",          "bool",
    "clip",         "combine",      "combine_first",  "compare",      "convert_dtypes", "copy",
    "corr",         "count",        "cov",            "cummax",       "cummin",         "cumprod",
    "cumsum",       "describe",     "diff",           "div",          "divide",         "divmod",
    "dot",          "drop",         "drop_duplicates", "droplevel",   "dropna",         "duplicated",
    "eq",           "equals",       "ewm",            "expanding",    "explode",        "factorize",
    "ffill",        "fillna",       "filter",         "first",        "first_valid_index", "floordiv",
    "ge",           "get",          "groupby",        "gt",           "head",           "hist",
    "idxmax",       "idxmin",       "iloc",           "infer_objects", "interpolate",   "isin",
    "isna",         "isnull",       "item",           "items",        "iteritems",      "keys",
    "kurt",         "kurtosis",     "last",           "last_valid_index", "le",         "loc",
    "lt",           "mad",          "map",            "mask",         "max",            "mean",
    "median",       "memory_usage", "min",            "mod",          "mode",           "mul",
    "multiply",     "ne",           "nlargest",       "notna",        "notnull",        "nsmallest",
    "nunique",      "pad",          "pct_change",     "pipe",         "pop",            "pow",
    "prod",         "product",      "quantile",       "radd",         "rank",           "ravel",
    "rdiv",         "rdivmod",      "reindex",        "reindex_like", "rename",         "rename_axis",
    "reorder_levels", "repeat",     "replace",        "resample",     "reset_index",    "rfloordiv",
    "rmod",         "rmul",         "rolling",        "round",        "rpow",           "rsub",
    "rtruediv",     "sample",       "searchsorted",   "sem",          "set_axis",       "shift",
    "skew",         "slice_shift",  "sort_index",     "sort_values",  "squeeze",        "std",
    "sub",          "subtract",     "sum",            "swapaxes",     "swaplevel",      "tail",
    "take",         "to_clipboard", "to_csv",         "to_dict",      "to_excel",       "to_frame",
    "to_hdf",       "to_json",      "to_latex",       "to_list",      "to_markdown",    "to_numpy",
    "to_period",    "to_pickle",    "to_sql",         "to_timestamp", "to_xarray",      "tolist",
    "transform",    "transpose",    "truediv",        "truncate",     "tshift",         "tz_convert",
    "tz_localize",  "unique",       "unstack",        "update",       "value_counts",   "values",
    "var",          "view",         "where",          "xs"};
// An MKERR row needs a module global named mkerr_ plus the method name, so cumsum requires
// mkerr_cumsum. Adding such a row without defining that global makes building the table fail. The
// values may differ from the DataFrame rows of the same name: groupby names its by parameter here
// and not there.
const Special kSeriesSpecial[] = {
    {"cumsum", NO_ICS, NO_RET, MKERR},
    {"diff", NO_ICS, NO_RET, MKERR},
    {"drop", NO_ICS, RET_SERIES, NO_EXTRA},
    {"drop_duplicates", NO_ICS, RET_SERIES, NO_EXTRA},
    {"dropna", NO_ICS, RET_SERIES, NO_EXTRA},
    {"duplicated", NO_ICS, RET_SERIES, NO_EXTRA},
    {"fillna", NO_ICS, RET_SERIES, NO_EXTRA},
    {"groupby", ICS_BY, RET_SERIES, NO_EXTRA},
    {"max", NO_ICS, NO_RET, MKERR},
    {"mean", NO_ICS, NO_RET, MKERR},
    {"median", NO_ICS, NO_RET, MKERR},
    {"min", NO_ICS, NO_RET, MKERR},
    {"replace", NO_ICS, RET_SERIES, NO_EXTRA},
    {"std", NO_ICS, NO_RET, MKERR},
    {"sum", NO_ICS, NO_RET, MKERR},
    {"unique", NO_ICS, RET_SERIES, NO_EXTRA},
    {"var", NO_ICS, NO_RET, MKERR},
};

// The walk reads attributes and imports nothing, so the submodules on the path must already be
// loaded as attributes of their parents. A pandas that places the class elsewhere fails here,
// while the table is being built.
const char *const kStringMethodsPath[] = {"pd", "core", "strings", "StringMethods", nullptr};
const char *const kStringMethods[] = {
    "__getitem__", "capitalize", "casefold",  "cat",       "center",        "contains",    "count",
    "decode",      "encode",     "endswith",  "extract",   "extractall",    "find",        "findall",
    "get",         "get_dummies", "index",    "isalnum",   "isalpha",       "isdecimal",   "isdigit",
    "islower",     "isnumeric",  "isspace",   "istitle",   "isupper",       "join",        "len",
    "ljust",       "lower",      "lstrip",    "match",     "normalize",     "pad",         "partition",
    "repeat",      "replace",    "rfind",     "rindex",    "rjust",         "rpartition",  "rsplit",
    "rstrip",      "slice",      "slice_replace", "split", "startswith",    "strip",       "swapcase",
    "title",       "translate",  "upper",     "wrap",      "zfill"};

const char *const kDatetimePropertiesPath[] = {"pd", "core", "indexes", "accessors", "DatetimeProperties", nullptr};
// The order mixes methods with the property date, which goes through the same kind of entry as the
// rest.
const char *const kDatetimeProperties[] = {"ceil",     "day_name",      "floor",      "month_name",
                                           "normalize", "round",        "strftime",   "to_period",
                                           "to_pydatetime", "tz_convert", "tz_localize", "date"};

const char *const kCategoricalAccessorPath[] = {"pd", "core", "arrays", "categorical", "CategoricalAccessor", nullptr};
const char *const kCategoricalAccessor[] = {"add_categories",      "as_ordered",        "as_unordered",
                                            "remove_categories",   "remove_unused_categories",
                                            "rename_categories",   "reorder_categories", "set_categories",
                                            "categories"};

// These are the indexer objects' classes, separate from the iloc and loc properties listed for
// DataFrame and Series: the property hands out the indexer, and the subscript then runs
// __getitem__ on it.
const char *const kILocPath[] = {"pd", "core", "indexing", "_iLocIndexer", nullptr};
const char *const kLocPath[] = {"pd", "core", "indexing", "_LocIndexer", nullptr};
// One list serves both indexer groups, which give its length as a literal 1. A name added here
// would be ignored until those counts change too.
const char *const kGetItem[] = {"__getitem__"};

// Group order matters beyond installation: DataFrame stands before Series, so where both inherit
// one property, the DataFrame's recording property is kept and the Series receives it.
const Group kGroups[] = {
    {kNdarrayPath, kNdarray, ZP_N(kNdarray), nullptr, 0},
    {kTimestampPath, kTimestamp, ZP_N(kTimestamp), nullptr, 0},
    {kPandasPath, kPandas, ZP_N(kPandas), kPandasSpecial, ZP_N(kPandasSpecial)},
    {kDataFramePath, kDataFrame, ZP_N(kDataFrame), kDataFrameSpecial, ZP_N(kDataFrameSpecial)},
    {kSeriesPath, kSeries, ZP_N(kSeries), kSeriesSpecial, ZP_N(kSeriesSpecial)},
    {kStringMethodsPath, kStringMethods, ZP_N(kStringMethods), nullptr, 0},
    {kDatetimePropertiesPath, kDatetimeProperties, ZP_N(kDatetimeProperties), nullptr, 0},
    {kCategoricalAccessorPath, kCategoricalAccessor, ZP_N(kCategoricalAccessor), nullptr, 0},
    {kILocPath, kGetItem, 1, nullptr, 0},
    {kLocPath, kGetItem, 1, nullptr, 0},
};

// Gives the parameter names as Python texts, or None for NO_ICS, so that an entry without column
// parameters looks the same with or without a special row.
py::object ics_list(Ics ics) {
    switch (ics) {
        case ICS_PIVOT: return texts({"columns", "values", "index"});
        case ICS_ON: return texts({"on"});
        case ICS_BY: return texts({"by"});
        default: return py::none();
    }
}

// Resolves a path to the live object. For {"pd", "core", "indexing", "_iLocIndexer"} it takes the
// global pd and then three attributes. A missing attribute raises, and nothing here catches it.
py::object target(const char *const *path) {
    py::object obj = global(path[0]);
    // Starts at 1 because path[0] is already used. A one-name path has nullptr at index 1, so the
    // loop does not run and the global itself is returned.
    for (size_t i = 1; path[i]; ++i) obj = obj.attr(path[i]);
    return obj;
}

const Special *special_for(const Group &g, const char *name) {
    // Compares the characters and not the pointers, since equal literals in two arrays need not
    // share an address. The first match wins, so a second row for the same name would have no
    // effect.
    for (size_t i = 0; i < g.n_specials; ++i)
        if (std::strcmp(g.specials[i].name, name) == 0) return &g.specials[i];
    return nullptr;
}

// Builds the tuple in the order wrap_pd_call takes its positional arguments. The fourth item, ios,
// is None in all the shapes built here. install_table tells the shapes apart by the type of the
// last item, so a dictionary may stand last only when it is meant as keywords.
py::tuple make_entry(const Group &g, const char *name) {
    py::object mod = target(g.path);
    const Special *sp = special_for(g, name);
    // The common case: abs on DataFrame becomes (DataFrame, "abs", None, None, None).
    if (!sp) return py::make_tuple(mod, py::str(name), py::none(), py::none(), py::none());
    py::object ics = ics_list(sp->ics);
    // The builders are fetched from the module as Python objects, so they must be defined there
    // before the table is built.
    py::object mkret = sp->ret == RET_DF       ? global("mkret_df")
                       : sp->ret == RET_SERIES ? global("mkret_series")
                                               : py::none();
    switch (sp->extra) {
        // The handler's name is composed from the method's: std looks up mkerr_std. It goes in as
        // a sixth positional item, not as a keyword.
        case MKERR:
            return py::make_tuple(mod, py::str(name), ics, py::none(), mkret,
                                  global((std::string("mkerr_") + name).c_str()));
        case EXPAND_OBJS:
        // Both cases differ just in the parameter name: objs for concat, other for join. The name
        // is wrapped in a list because to_expand takes several.
        case EXPAND_OTHER: {
            py::dict kw;
            kw["to_expand"] = texts({sp->extra == EXPAND_OBJS ? "objs" : "other"});
            return py::make_tuple(mod, py::str(name), ics, py::none(), mkret, kw);
        }
        default: return py::make_tuple(mod, py::str(name), ics, py::none(), mkret);
    }
}

// A property that several classes inherit from one base class is one object
// in pandas (DataFrame.loc is Series.loc, both IndexingMixin's), and code
// that compares the two finds them equal: IPython's evaluation of a text to
// complete accepts d.iloc[0] only then.  Where the table gives such a
// property the same entry on each class, the classes share the recording
// property installed for the first.
void share_inherited_properties(const py::list &wrappers) {
    // Holds owned references, so an original stays alive during the scan and its address can stand
    // for its identity. Entries that were given a shared property are not added, as the first one
    // already represents them.
    std::vector<std::pair<py::object, py::tuple>> firsts;  // (pandas' property, the entry that replaced it)
    for (py::handle item : wrappers) {
        py::tuple w = py::reinterpret_borrow<py::tuple>(item);
        py::object owner = w[0], name = w[1];
        // Module targets have no inherited properties to share, and the steps below read a class
        // dictionary.
        if (!PyType_Check(owner.ptr())) continue;
        // The key under which the class keeps what was replaced, for example __zut__orig__loc. The
        // class attribute itself now holds the recording version, so comparing that would not show
        // a common origin.
        py::object marker = zc::steal(PyNumber_Add(py::str("__zut__orig__").ptr(), name.ptr()));
        // Reads the class's own dictionary instead of using attribute lookup, which would also
        // find a marker on a base class and take that class's original for this one's.
        py::object orig = zc::get_or_none(zc::attr_of(owner, "__dict__"), marker);
        // An exact type test: functions, indexer methods and subclasses of property are left with
        // their own wrappers.
        if (Py_TYPE(orig.ptr()) != &PyProperty_Type) continue;
        // Drops the target, which differs between classes by nature. What remains for loc is
        // ("loc", None, None, None), equal for DataFrame and Series.
        py::tuple rest = zc::steal(PyTuple_GetSlice(w.ptr(), 1, PyTuple_GET_SIZE(w.ptr())));
        bool shared = false;
        for (const auto &[first_orig, first] : firsts) {
            // Identity, not equality: two properties of the same name defined separately on each
            // class must keep separate recording versions.
            if (first_orig.ptr() != orig.ptr()) continue;
            py::tuple first_rest = zc::steal(PyTuple_GetSlice(first.ptr(), 1, PyTuple_GET_SIZE(first.ptr())));
            // Different values mean different recording behaviour, so the search goes on; a later
            // candidate with the same original may still match.
            if (!rest.equal(first_rest)) continue;
            // Takes the property object out of the first class's dictionary and overwrites the one
            // just installed on this class. Afterwards DataFrame.loc is Series.loc holds again.
            // The marker on this class stays as it was.
            py::setattr(owner, name, zc::getitem(zc::attr_of(first[0], "__dict__"), name));
            shared = true;
            break;
        }
        // An entry without a match becomes a candidate for the classes that follow, which is why
        // the scan must keep table order.
        if (!shared) firsts.emplace_back(orig, w);
    }
}

}  // namespace

// Builds `wrappers`, then installs every entry through `wrap_pd_call`.  The loop
// variables `w`, `args` and `kwargs` stay bound in the module at their last
// values.  Nothing is caught: a failure ends the import.
void install_table(py::module_ &m) {
    // Building everything first means a wrong path or a missing builder raises while no method is
    // wrapped yet. A wrong method name is not noticed here, because names are stored as text and
    // not looked up.
    py::list wrappers;
    for (const Group &g : kGroups)
        for (size_t i = 0; i < g.n_names; ++i) wrappers.append(make_entry(g, g.names[i]));
    m.attr("wrappers") = wrappers;

    for (py::handle item : wrappers) {
        py::tuple w = py::reinterpret_borrow<py::tuple>(item);
        m.attr("w") = w;
        size_t n = w.size();
        // A mkret or mkerr in the last place is a function or None, so a dictionary there can only
        // be the keyword item.
        py::object last = w[n - 1];
        py::tuple args;
        py::dict kwargs;
        if (PyDict_Check(last.ptr())) {
            // The same dictionary object as in the entry, not a copy, so the module's kwargs shows
            // the entry's own item.
            kwargs = py::reinterpret_borrow<py::dict>(last);
            // Cuts off the keyword item: the concat entry leaves args as (pd, "concat", None,
            // None, None) and kwargs as {"to_expand": ["objs"]}.
            args = py::reinterpret_steal<py::tuple>(PyTuple_GetSlice(w.ptr(), 0, static_cast<Py_ssize_t>(n - 1)));
            if (!args) throw py::error_already_set();
        } else {
            // With five items the error handler is simply not passed; with six it follows mkret by
            // position. kwargs is then a new empty dictionary for this round.
            args = w;
        }
        m.attr("args") = args;
        m.attr("kwargs") = kwargs;
        // Unpacking hands the callee its own keyword dictionary; the entry stays unchanged.
        global("wrap_pd_call")(*args, **kwargs);
    }
    // Must follow the whole loop: it reads the kept originals and the recording properties, which
    // exist once the entries of both classes are installed.
    share_inherited_properties(wrappers);
}

}  // namespace zp
