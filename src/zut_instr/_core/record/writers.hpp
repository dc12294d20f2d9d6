// Record writers: each builds one record (record/schema.hpp) whose last field
// is the record counter read after its objects were encoded, and hands it to
// dump (trace.hpp).
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

ZC_API void write_meta(py::handle metadata);
ZC_API void write_line(py::handle lineno);
ZC_API void write_ini(py::handle cnames, py::handle obj);
// "get" and "set" records, through tape's current write_get / write_set when
// other code rebound them.
ZC_API void write_get(py::handle cname, py::handle obj, py::handle tblobj);
ZC_API void write_set(py::handle cname, py::handle obj, py::handle tblobj);
ZC_API void write_access_own(bool set, py::handle cname, py::handle obj, py::handle tblobj);

// The fields of a "call" record before encoding; a null handle means None.
struct CallFields {
    py::handle func;          // the recorded function's name
    py::handle icols{};       // {argument name: column}
    py::handle ocols{};       // [column]
    py::handle iobjs{};       // {argument name: object}
    py::handle oobjs{};       // [object]
    py::handle iobjs_repr{};  // {argument name: text form taken before the call}
    bool use_name = true;     // the output objects are encoded with their column names
};
// The "call" record, through tape's current `write_call` when other code
// rebound it (called then with the function name and the given fields as the
// keywords ics, ocs, ios, oos, ios_repr and use_name).
ZC_API void write_call(const CallFields &f);
ZC_API void write_call_own(const CallFields &f);
// The "call" record whose inputs are the entries of `argdic` named in
// f.icols and f.iobjs (taken as sets of names; entries in argdic order, so
// records come out the same in every run).
ZC_API void write_call_with_argdic(const CallFields &f, py::handle argdic);

}  // namespace record
}  // namespace zc
