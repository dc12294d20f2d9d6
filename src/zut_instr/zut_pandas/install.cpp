// The installing steps of the zut_pandas import, in their fixed order: the
// data-file readers, the Series constructor and item hooks, the accessors, the
// Series error handlers, the DataFrame hooks and the attribute conversion; then
// the operators and the registration table.  Every function used here is read
// from the module's namespace at the moment of its call.
#include "zut_core.hpp"

#include <string>

namespace py = pybind11;

void zp_install_operators(py::module_ &m);
void zp_install_table(py::module_ &m);

namespace {

const char *const kModule = "zut_instr.zut_pandas";

// The fallback of an accessor: ignores its argument and returns the made-up
// Series bound to `global` at the moment of the call.
py::object accessor_fallback(PyObject *g_dict, const char *global) {
    std::string name = global;
    return zc::make_function(
        [g_dict, name](const zc::CallArgs &ca) -> py::object {
            if (ca.nargs() != 1 || ca.nkw() != 0)
                throw py::type_error("<lambda>() takes 1 positional argument but " + std::to_string(ca.nargs()) +
                                     " were given");
            return zc::global(g_dict, name.c_str());
        },
        "<lambda>", kModule);
}

py::list texts(std::initializer_list<const char *> items) {
    py::list out;
    for (const char *s : items) out.append(py::str(s));
    return out;
}

}  // namespace

// Readers, hooks, accessors, error handlers and the DataFrame attribute conversion.
void zp_install_readers_and_hooks(py::module_ &m) {
    PyObject *g_dict = m.attr("__dict__").ptr();
    auto g = [g_dict](const char *name) { return zc::global(g_dict, name); };

    // Readers: the first four with their file extensions, the SQL readers without.
    g("wrap_read")("read_csv", texts({"csv"}));
    g("wrap_read")("read_excel", texts({"xls", "xlsx"}));
    g("wrap_read")("read_hdf", texts({"hdf"}));
    g("wrap_read")("read_pickle", texts({"pkl"}));
    g("wrap_read")("read_sql");
    g("wrap_read")("read_sql_table");
    g("wrap_read")("read_sql_query");

    // Series construction is recorded through the general call wrapper.
    g("wrap_pd_call")(g("pd").attr("Series"), "__init__");
    g("wrap_series_setitem")();

    const char *const accessors[][2] = {{"str", "__strs"}, {"dt", "__dates"}, {"cat", "__categories"}};
    for (auto &acc : accessors)
        g("wrap_accessor")(g("pd").attr("core").attr("series").attr("Series"), acc[0],
                           accessor_fallback(g_dict, acc[1]));

    g("wrap_series_getitem")();

    for (const char *name : {"min", "max", "sum", "cumsum", "diff", "mean", "median", "std", "var"})
        m.attr((std::string("mkerr_") + name).c_str()) = g("mkerr_series_for")(name);

    g("wrap_df_init")();
    g("wrap_df_getitem")();
    g("wrap_df_setitem")();

    g("tape").attr("add_type_conversion")(g("conv_for_dataframe"));
}

// Everything installed at import after the module state and its functions exist.
void zp_install(py::module_ &m) {
    zp_install_readers_and_hooks(m);
    zp_install_operators(m);
    zp_install_table(m);
}
