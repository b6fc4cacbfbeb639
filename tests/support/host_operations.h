// The host operations of a test or benchmark host, defined from their one
// list in model/host_interface.h.
//
// Every operation `name` forwards its arguments to `answer(host_op::name{},
// arguments...)`. A host declares, in namespace host_op, a catch-all
// `answer` template for the operations that only take note of a call and one
// overload for each operation that returns something or writes through its
// arguments, then expands
//     KORVEL_OWN_HOST_OPERATIONS(KORVEL_DEFINE_HOST_OPERATION)
// at file scope. An operation that returns a value and has no overload of its
// own does not compile, since the catch-all returns nothing. The 21st
// operation, `cbrt`, is the C library's unless the host defines it itself.
#pragma once

#include "model/host_interface.h"

namespace host_op {

// One empty type per operation, named as the operation, to choose its answer.
#define KORVEL_HOST_OPERATION_TAG_(type, name, parameters, arguments)                              \
    struct name {                                                                                  \
        static constexpr const char *op = #name;                                                   \
    };
KORVEL_OWN_HOST_OPERATIONS(KORVEL_HOST_OPERATION_TAG_)
#undef KORVEL_HOST_OPERATION_TAG_

// Applied to an operation's argument list: answer(Op{}, arguments...), found
// by argument-dependent lookup in namespace host_op.
template <typename Op>
struct forward {
    template <typename... Args>
    auto operator()(Args... args) const {
        return answer(Op{}, args...);
    }
};

} // namespace host_op

#define KORVEL_DEFINE_HOST_OPERATION(type, name, parameters, arguments)                            \
    extern "C" type name parameters {                                                              \
        return host_op::forward<host_op::name> {}                                                  \
        arguments;                                                                                 \
    }
