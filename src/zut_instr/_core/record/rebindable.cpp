// The rebindable recording functions (see rebindable.hpp).
#include "record/rebindable.hpp"

namespace zc {
namespace record {
namespace rebindable {

Overridable incr_counter;
Overridable add_output;
Overridable write;
Overridable dumps;
Overridable dump;
Overridable enccol;
Overridable encobj;
Overridable write_get;
Overridable write_set;
Overridable write_call;
Overridable keep_result;

}  // namespace rebindable
}  // namespace record
}  // namespace zc
