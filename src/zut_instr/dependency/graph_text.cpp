// Text forms of a Dependency: the DOT text ("digraph Dependency {" ... "}"),
// the JSON edge list ([src, dst, label] per edge), and their printers.
#include "graph.hpp"

namespace dep {
namespace {

py::object replace(py::handle text, const char *from, const char *to) {
    return steal(PyUnicode_Replace(text.ptr(), interned(from), interned(to), -1));
}

// A field of a DOT edge line as it may stand between double quotes: its text
// with backslashes, double quotes and line feeds escaped, so that names taken
// from data (string constants, lambda sources, column headers) can neither
// end the quoted text early nor add statements or attributes.
py::object dot_escaped(py::handle value) {
    py::object text = text_of(value);
    if (!PyUnicode_Check(text.ptr())) text = str_of(text);
    text = replace(text, "\\", "\\\\");
    text = replace(text, "\"", "\\\"");
    return replace(text, "\n", "\\n");
}

py::object dot_line(py::handle e) {
    py::object label = getitem(e, 2);
    py::object f2 = truth(label) ? dot_escaped(label) : py::str("");
    py::object f0 = wrap_dot_text(dot_escaped(getitem(e, 0)));
    py::object f1 = wrap_dot_text(dot_escaped(getitem(e, 1)));
    f2 = wrap_dot_text(f2);
    return py::str("\"{0}\" -> \"{1}\" [label=\"{2}\"];").format(f0, f1, f2);
}

// The lines of a text: the header, one line per edge (made from the live
// graph while the consumer asks), the closing line.
struct TextLines {
    py::object self;
    const char *head, *tail;
    bool json;
    int phase = 0;
    py::object edges, held, pending;

    TextLines(py::object self, const char *head, const char *tail, bool json)
        : self(std::move(self)), head(head), tail(tail), json(json) {}

    py::object next() {
        if (phase == 0) {
            phase = 1;
            return py::str(head);
        }
        if (phase == 1) {
            if (!edges) edges = iter_of(attr_of(self, "edges")());
            for (;;) {
                if (pending) {
                    held = attr_of(global("json"), "dumps")(pending);
                    pending = py::object();
                }
                py::object e = next_of(edges);
                if (!e) break;
                if (!json) return dot_line(e);
                if (!held) {
                    held = attr_of(global("json"), "dumps")(e);
                    continue;
                }
                // an edge's text goes out with "," once the next edge is known
                py::object out = steal(PyUnicode_Concat(held.ptr(), interned(",")));
                held = py::object();
                pending = e;
                return out;
            }
            phase = 2;
            if (held) {
                py::object last = held;
                held = py::object();
                return last;
            }
        }
        if (phase == 2) {
            phase = 3;
            return py::str(tail);
        }
        return py::object();
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, self, edges, held, pending); }
};

py::object text_lines(py::object self, const char *head, const char *tail, bool json) {
    return zc::lazy_iter(std::make_unique<TextLines>(self, head, tail, json));
}

}  // namespace

py::object wrap_dot_text(py::handle text) { return global("wrap_dot_text")(text); }

// A text longer than 20 characters gets DOT line breaks after its prefixes,
// after long digit runs ending in "_" and after long dotted runs.
py::object wrap_dot_text_impl(py::handle text) {
    if (length(text) <= 20) return py::reinterpret_borrow<py::object>(text);
    return attr_of(global("re"), "sub")(py::str("((\\w+:)|\\d{15,}?_+|[\\w\\d_\\.]{15,}?\\.)"),
                                        py::str("\\1\\\\n"), text);
}

namespace {

py::object generate_dot(py::object self) { return text_lines(self, "digraph Dependency {", "}", false); }
py::object generate_json(py::object self) { return text_lines(self, "[", "]", true); }

py::object dump_json(py::object self) {
    py::object all = steal(PySequence_List(attr_of(self, "edges")().ptr()));
    return attr_of(global("json"), "dumps")(all);
}

py::object load_json(py::object self, py::object jsonstr) {
    py::object parsed = attr_of(global("json"), "loads")(jsonstr);
    py::object it = iter_of(parsed);
    while (py::object e = next_of(it)) attr_of(self, "add")(getitem(e, 0), getitem(e, 1), getitem(e, 2));
    return py::none();
}

// Hands each line of the producer's text to println.
py::object print_lines(py::object self, const char *producer, py::object println) {
    py::object it = iter_of(attr_of(self, producer)());
    while (py::object line = next_of(it)) println(line);
    return py::none();
}
py::object print_dot(py::object self, py::object println) { return print_lines(self, "generate_dot", println); }
py::object print_json(py::object self, py::object println) { return print_lines(self, "generate_json", println); }

}  // namespace

py::object text_method(const char *name) {
    std::string n(name);
    if (n == "generate_dot") return native("Dependency.generate_dot", {"self"}, &generate_dot);
    if (n == "generate_json") return native("Dependency.generate_json", {"self"}, &generate_json);
    if (n == "dump_json") return native("Dependency.dump_json", {"self"}, &dump_json);
    if (n == "load_json") return native("Dependency.load_json", {"self", "jsonstr"}, &load_json);
    if (n == "print_dot") return native("Dependency.print_dot", {"self", "println"}, &print_dot);
    return native("Dependency.print_json", {"self", "println"}, &print_json);
}

}  // namespace dep
