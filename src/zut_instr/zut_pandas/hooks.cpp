// Constructor and item-access hooks of Series and DataFrame, and the
// plotting-method proxies of new frames.  Each hook set is a CallSpec run by
// the shared runtime's wrapper runner: it writes its own records (or none)
// and absorbs the failures that recovery allows.
#include "zut_pandas.hpp"

#include "record/encode.hpp"
#include "record/writers.hpp"
#include "wrap/recorded_call.hpp"
#include "wrap/register.hpp"

namespace zp {
namespace {

namespace rec = zc::record;

// Marks, in the argdic of one assignment, that the assignment failed.
constexpr const char *kFailedKey = "#failed";

py::object frame_class() { return global("pd").attr("core").attr("frame").attr("DataFrame"); }
py::object series_class() { return global("pd").attr("core").attr("series").attr("Series"); }

// A hook set without Python state of its own: no record of the runner's, the
// guard raised by one, failures recovered by on_error when recovery is on.
template <class Self>
struct Hooks : zc::CallSpec {
    std::unique_ptr<zc::CallSpec> clone() const override {
        return std::make_unique<Self>(static_cast<const Self &>(*this));
    }
    py::object name() const override { return py::none(); }
    bool writes_call_record() const override { return false; }
    bool recovers() const override { return true; }
    int traverse(visitproc, void *) override { return 0; }
};

// Installs the hooks on `name` of `target`, then optionally registers it.
void install(py::object target, const char *name, std::unique_ptr<zc::CallSpec> spec, bool registered) {
    py::str n(name);
    zc::wrap::install(target, n, std::move(spec));
    if (registered) zc::wrap::register_func(target, n);
}

// The failure handler of a constructor: initialises the object again, empty.
py::object reinit_empty(py::handle argdic, py::handle target) {
    py::reinterpret_borrow<py::object>(target)(zc::getitem(argdic, py::str("self")));
    return py::none();
}

// A key naming columns: a non-empty collection whose first element is a text.
// A key that cannot be tested or listed is none.
bool is_index(py::handle l) {
    try {
        if (!zc::truth(l)) return false;
        py::list items(py::reinterpret_borrow<py::object>(l));
        return is_exact_str(items[0]);
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        return false;
    }
}

// The "[]" call record of a subscript that reads no named column.
void write_subscript_call(py::handle argdic, py::handle res) {
    py::list oos;
    oos.append(res);
    py::dict ics;
    py::dict ios = make_default_ios(argdic, py::str("__getitem__"));
    py::str name("[]");
    rec::write_call({name, ics, py::handle(), ios, oos, py::handle()});
}

struct FrameInit : Hooks<FrameInit> {
    py::object act(py::handle argdic, py::handle, py::object res) override {
        py::object dfobj = zc::getitem(argdic, py::str("self"));
        py::object columns = zc::get_or_none(argdic, py::str("columns"));
        if (columns.is_none()) columns = dfobj.attr("columns");
        py::dict ios;
        ios["self"] = global("pd").attr("DataFrame");
        ios["#self"] = dfobj;
        // A `columns` argument that cannot be listed (a number, which pandas
        // refused, so recovery rebuilt the frame empty): its own text stands
        // for the labels.
        PyObject *listed = PySequence_List(columns.ptr());
        if (!listed) {
            zc::absorb_exception();
            ios["columns"] = rec::repr_for_record(columns);
        } else if (PyList_GET_SIZE(listed) > 0) {
            ios["columns"] = rec::repr_for_record(zc::steal(listed));
        } else {
            Py_DECREF(listed);
        }
        py::list oos;
        oos.append(dfobj);
        py::str name("__init__");
        py::dict ics;
        py::list ocs;
        rec::write_call({name, ics, ocs, ios, oos, py::handle()});
        return res;
    }
    py::object on_error(py::handle argdic, py::handle, py::handle, py::handle target, py::handle,
                        py::handle) override {
        return reinit_empty(argdic, target);
    }
    // The plotting proxies are an extra of recovery: a frame they cannot be
    // put on (dir() fails on column labels that cannot be hashed, an
    // attribute refuses the proxy) keeps what it has, and its construction
    // stands.  Interrupts and exit requests go on.
    py::object ensure(py::handle argdic, py::handle, py::object res) override {
        try {
            global("ignore_plotting_methods")(zc::getitem(argdic, py::str("self")));
        } catch (py::error_already_set &e) {
            if (!is_exception(e)) throw;
        }
        return res;
    }
};

struct SeriesInit : Hooks<SeriesInit> {
    py::object on_error(py::handle argdic, py::handle, py::handle, py::handle target, py::handle,
                        py::handle) override {
        return reinit_empty(argdic, target);
    }
};

struct SeriesSetitem : Hooks<SeriesSetitem> {
    py::object on_error(py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) override {
        return py::none();
    }
};

struct SeriesGetitem : Hooks<SeriesGetitem> {
    py::object act(py::handle argdic, py::handle, py::object res) override {
        write_subscript_call(argdic, res);
        return res;
    }
    py::object on_error(py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) override {
        return global("tape").attr("dummy")();
    }
};

struct FrameGetitem : Hooks<FrameGetitem> {
    py::object act(py::handle argdic, py::handle, py::object res) override {
        py::object cname = zc::getitem(argdic, py::str("key"));
        py::object tblobj = zc::getitem(argdic, py::str("self"));
        if (is_exact_str(cname)) {
            rec::write_get(cname, res, tblobj);
        } else if (PyList_CheckExact(cname.ptr())) {
            py::list names = py::reinterpret_borrow<py::list>(cname);
            for (size_t i = 0; i < names.size(); ++i) rec::write_get(names[i], res, tblobj);
        } else {
            write_subscript_call(argdic, res);
        }
        return res;
    }
    py::object on_error(py::handle argdic, py::handle, py::handle exc, py::handle, py::handle,
                        py::handle) override {
        if (!setting("ZUT_RECOVER_EXCEPTION")) {
            PyObject *e = exc.inc_ref().ptr();
            PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(e));
            Py_INCREF(type);
            PyErr_Restore(type, e, PyException_GetTraceback(e));
            throw py::error_already_set();
        }
        py::object key = zc::getitem(argdic, py::str("key"));
        py::object frame = zc::getitem(argdic, py::str("self"));
        if (is_exact_str(key)) {
            py::object s = mkseries(key);
            frame[key] = s;
            return s;
        }
        if (is_index(key)) {
            // A list of its own, which holds its names: setting the columns
            // runs the program's code (a subclass's __setitem__, the names'
            // __hash__), which may change the program's list meanwhile.
            py::list names = zc::list_copy(key);
            py::object df = frame_class()();
            for (auto cn : names) {
                py::object s = mkseries(py::reinterpret_borrow<py::object>(cn));
                frame[cn] = s;
                df[cn] = s;
            }
            return df;
        }
        return global("tape").attr("dummy")();
    }
};

struct FrameSetitem : Hooks<FrameSetitem> {
    py::object act(py::handle argdic, py::handle, py::object res) override {
        py::object cname = zc::getitem(argdic, py::str("key"));
        // An assignment whose failure was absorbed did not take place.
        py::str failed(kFailedKey);
        if (zc::contains(argdic, failed)) {
            if (PyObject_DelItem(argdic.ptr(), failed.ptr()) < 0) throw py::error_already_set();
            return res;
        }
        if (is_exact_str(cname))
            rec::write_set(cname, zc::getitem(argdic, py::str("value")), zc::getitem(argdic, py::str("self")));
        return res;
    }
    py::object on_error(py::handle argdic, py::handle, py::handle, py::handle, py::handle, py::handle) override {
        zc::setitem(argdic, py::str(kFailedKey), py::bool_(true));
        return py::none();
    }
};

bool is_plotting_name(py::handle columns, py::handle s) {
    std::string name = py::str(s);
    static const std::string suffix = "plot";
    bool hit = name == "hist" ||
               (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
    if (hit && !columns.is_none()) {
        // A name the columns cannot be tested against is no column; an
        // interrupt or an exit request raised meanwhile goes on.
        int in = PySequence_Contains(columns.ptr(), s.ptr());
        if (in < 0) zc::absorb_exception();
        if (in == 1) hit = false;
    }
    return hit;
}

py::object plotting_selector(py::handle columns, py::handle s) { return py::bool_(is_plotting_name(columns, s)); }

py::object ignore_plotting_methods(py::object obj) {
    if (!setting("ZUT_RECOVER_EXCEPTION")) return py::none();
    // The labels of a frame's columns appear in dir() too; setting a proxy
    // under such a name would replace the column, so they are never selected.
    py::object columns = py::none();
    if (is_frame(obj)) columns = obj.attr("columns");
    py::object selector =
        native.closure("ignore_plotting_methods.<locals>.selector", {"s"}, columns, &plotting_selector);
    global("tape").attr("redefine_by_proxy")(obj, py::arg("selector") = selector);
    return py::none();
}

}  // namespace

void init_hooks(py::module_ &m) {
    native.def(m, "ignore_plotting_methods", {"obj"}, &ignore_plotting_methods);
    m.def("wrap_series_init", [] { install(series_class(), "__init__", std::make_unique<SeriesInit>(), true); });
    m.def("wrap_series_setitem",
          [] { install(series_class(), "__setitem__", std::make_unique<SeriesSetitem>(), false); });
    m.def("wrap_series_getitem",
          [] { install(series_class(), "__getitem__", std::make_unique<SeriesGetitem>(), true); });
    m.def("wrap_df_init", [] { install(frame_class(), "__init__", std::make_unique<FrameInit>(), true); });
    m.def("wrap_df_getitem", [] { install(frame_class(), "__getitem__", std::make_unique<FrameGetitem>(), true); });
    m.def("wrap_df_setitem", [] { install(frame_class(), "__setitem__", std::make_unique<FrameSetitem>(), true); });
}

}  // namespace zp
