// A host whose operations do nothing: the benchmarks measure the model and
// the runtime, not a host. The C library's `cbrt` serves as the host's cube
// root, so it is not defined here.
#include "tests/support/host_operations.h"

namespace {
unsigned char block[16];
}

namespace host_op {

// Every operation that returns nothing does nothing.
template <typename Op, typename... Args>
void answer(Op, Args...) {}

int answer(index_objet_courant) {
    return 0;
}
void *answer(vams_calloc, int, int) {
    return block;
}
double answer(get_fnz_deriv, void *) {
    return 0.5;
}
int answer(IS_AC_MODE) {
    return 0;
}

} // namespace host_op

KORVEL_OWN_HOST_OPERATIONS(KORVEL_DEFINE_HOST_OPERATION)
