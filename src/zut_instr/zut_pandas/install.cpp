// The installing steps of the zut_pandas import, in their fixed order: the
// data-file readers, the Series constructor and item hooks, the accessors, the
// Series error handlers, the DataFrame hooks and the attribute conversion; then
// the operators, the registration table and the unrecorded display methods.
// Every function used here is read from the module's namespace at the moment
// of its call.
#include "zut_pandas.hpp"

#include <string>

namespace zp {

py::list texts(std::initializer_list<const char *> items) {
    py::list out;
    for (const char *s : items) out.append(py::str(s));
    return out;
}

// Readers, hooks, accessors, error handlers and the DataFrame attribute conversion.
void install_readers_and_hooks(py::module_ &m) {
    auto g = [](const char *name) { return global(name); };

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
                           accessor_fallback(acc[1]));

    g("wrap_series_getitem")();

    for (const char *name : {"min", "max", "sum", "cumsum", "diff", "mean", "median", "std", "var"})
        m.attr((std::string("mkerr_") + name).c_str()) = g("mkerr_series_for")(name);

    g("wrap_df_init")();
    g("wrap_df_getitem")();
    g("wrap_df_setitem")();

    g("tape").attr("add_type_conversion")(g("conv_for_dataframe"));
}

// Everything installed at import after the module state and its functions exist.
void install(py::module_ &m) {
    install_readers_and_hooks(m);
    install_operators(m);
    install_table(m);
    install_display(m);
}

}  // namespace zp
