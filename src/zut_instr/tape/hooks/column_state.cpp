// State of the column registry and the script hooks that the start-up
// creates; their functions are defined between these steps.
#include "../tape.hpp"

namespace tape {

// Fills the module with the empty maps, inference limits and operator names that other hooks look
// up by name. The module must already hold weakref when the first step runs. A match by content
// needs at least 3 values and a share above 0.1 of the known column: 3 values out of 20 (0.15)
// pass, 3 out of 30 do not.
void register_column_state(py::module_ &m) {
    m.attr("_weakref_assignment") = m.attr("weakref").attr("WeakValueDictionary")();
    m.attr("_assignment") = py::dict();
    m.attr("_cobj_to_names") = py::dict();
    m.attr("_name_to_cobjs") = py::dict();
    m.attr("inference_min_ratio") = 0.1;
    m.attr("inference_min_length") = 3;
    m.attr("mp") = zc::import("multiprocessing");
}

void register_operator_names(py::module_ &m) {
    py::dict binop;
    for (auto [symbol, name] : {std::pair{"+", "add"},   {"-", "sub"},    {"*", "mul"},     {"/", "truediv"},
                                {"//", "floordiv"},      {"@", "matmul"}, {"%", "mod"},     {"<<", "lshift"},
                                {">>", "rshift"},        {"&", "and"},    {"|", "or"},      {"^", "xor"},
                                {"**", "pow"},           {"==", "eq"},    {"!=", "ne"},     {"<", "lt"},
                                {"<=", "le"},            {">", "gt"},     {">=", "ge"},     {"in", "contains"},
                                {"is", "is"}})
        binop[symbol] = name;
    m.attr("_binop_names") = binop;
    // Kept apart from the binary names because symbols occur in both: "-" is "sub" between two
    // operands and "neg" before one.
    py::dict unop;
    unop["+"] = "pos";
    unop["-"] = "neg";
    unop["~"] = "invert";
    m.attr("_unop_names") = unop;
}

}  // namespace tape
