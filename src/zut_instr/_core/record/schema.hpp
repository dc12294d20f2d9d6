// The trace record schema: the kinds of record, the position of each field in
// a record and the one set of field names, as the writers produce records and
// the trace interpreter and the graph builder read them.
//
// A record is a list whose first element is its kind and whose last is the
// record counter (`pc`) at the time it was written:
//
//     ["meta", metadata, pc]
//     ["line", lineno, pc]
//     ["ini",  cnames, tblobj, pc]
//     ["get",  cname, obj, tblobj, pc]
//     ["set",  cname, obj, tblobj, pc]
//     ["call", func, icols, ocols, iobjs, oobjs, frames, pc]
//
//   metadata  a dict merged into the run's metadata
//   lineno    the line number of the script that runs
//   cnames    column names; cname one column name
//   obj, tblobj  encoded objects: a value and the table it belongs to
//   func      the recorded function's name
//   icols     {argument name: column text}      ocols  [column text]
//   iobjs     {argument name: encoded object}   oobjs  [encoded object]
//   frames    ["function@file:line", ...] innermost first when ZUT_DEBUG is
//             on, else None
//
// An encoded object is a dict: "type" (the text str(type(obj))), "repr" (its
// text form), "id" (id(obj)), and for the listed types "column_name" (of a
// series), "columns" (of a table) and "shape" (of an array or a table).
//
// The readers take a record's fields as parameters named as above (the
// interpreter's exec_<kind>(self, <fields>...)); a writer's own parameters
// may be spelled differently where its signature says so (write_call's ics,
// ocs, ios, oos are icols, ocols, iobjs, oobjs).
#pragma once

#include <Python.h>

#include <initializer_list>
#include <vector>

namespace zc {
namespace record {

// The record kinds, in the order a reader lists them.
enum class Kind { ini, get, set, call, line, meta };
constexpr Kind kKinds[] = {Kind::ini, Kind::get, Kind::set, Kind::call, Kind::line, Kind::meta};
// The kinds that change the data flow ("line" and "meta" only annotate it).
constexpr Kind kDataKinds[] = {Kind::ini, Kind::get, Kind::set, Kind::call};

// Position 0 of every record: its kind; its fields follow from position 1.
constexpr Py_ssize_t kKindPos = 0;
constexpr Py_ssize_t kFirstField = 1;

// Field positions of each kind (`size` is the record's length).
namespace meta { enum : Py_ssize_t { metadata = 1, pc, size }; }
namespace line { enum : Py_ssize_t { lineno = 1, pc, size }; }
namespace ini { enum : Py_ssize_t { cnames = 1, tblobj, pc, size }; }
namespace access { enum : Py_ssize_t { cname = 1, obj, tblobj, pc, size }; }  // "get" and "set"
namespace call { enum : Py_ssize_t { func = 1, icols, ocols, iobjs, oobjs, frames, pc, size }; }

// The field names of each kind, from position 1.
inline constexpr const char *kMetaFields[] = {"metadata", "pc"};
inline constexpr const char *kLineFields[] = {"lineno", "pc"};
inline constexpr const char *kIniFields[] = {"cnames", "tblobj", "pc"};
inline constexpr const char *kAccessFields[] = {"cname", "obj", "tblobj", "pc"};
inline constexpr const char *kCallFields[] = {"func", "icols", "ocols", "iobjs", "oobjs", "frames", "pc"};

struct KindInfo {
    const char *name;            // the kind text
    const char *const *fields;   // field names, from position 1
    Py_ssize_t nfields;
};
template <size_t N>
constexpr KindInfo kind_info(const char *name, const char *const (&fields)[N]) {
    return {name, fields, static_cast<Py_ssize_t>(N)};
}
constexpr KindInfo info(Kind k) {
    switch (k) {
        case Kind::ini: return kind_info("ini", kIniFields);
        case Kind::get: return kind_info("get", kAccessFields);
        case Kind::set: return kind_info("set", kAccessFields);
        case Kind::call: return kind_info("call", kCallFields);
        case Kind::line: return kind_info("line", kLineFields);
        case Kind::meta: break;
    }
    return kind_info("meta", kMetaFields);
}
constexpr const char *kind_name(Kind k) { return info(k).name; }

// A reader's parameter list: `leading` (such as "self"), then the fields of
// kind `k` from position `from` on.
inline std::vector<const char *> reader_params(std::initializer_list<const char *> leading, Kind k,
                                               Py_ssize_t from = kFirstField) {
    std::vector<const char *> out(leading);
    KindInfo ki = info(k);
    for (Py_ssize_t pos = from; pos < kFirstField + ki.nfields; ++pos) out.push_back(ki.fields[pos - kFirstField]);
    return out;
}

// The keys of an encoded object.
namespace obj {
constexpr const char *type = "type";
constexpr const char *repr = "repr";
constexpr const char *id = "id";
constexpr const char *column_name = "column_name";
constexpr const char *columns = "columns";
constexpr const char *shape = "shape";
}  // namespace obj

}  // namespace record
}  // namespace zc
