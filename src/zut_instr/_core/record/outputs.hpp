// Trace outputs: tape's `output` mapping of key -> text stream, to which every
// record (and every diagnostic line) is written as one line.
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

// write(text): text + "\n" to every output, under the guard; through tape's
// current `write` when other code rebound it.
ZC_API void write(py::handle text);
// The package's own write (`kwargs`, when given and not empty, fill `text` as
// a format string).
ZC_API void write_own(py::handle text, py::handle kwargs = py::handle());
// Registers, replaces or removes (path None after the setting's default) the
// output under `key` ("<main>" when falsy): a text path is opened for writing,
// a stream is taken as it is, and the setting's "-" means sys.stdout.
ZC_API void add_output_own(py::object path, py::object key);
// setoutput(path): add_output(path) through tape's current `add_output`.
ZC_API void set_main_output(py::object path);
// Flushes every registered output (before a process starts or forks); a
// stream that cannot flush keeps its lines.
ZC_API void flush_outputs();
// Whether some output is registered (diagnostic texts are built only then).
ZC_API bool has_output();

}  // namespace record
}  // namespace zc
