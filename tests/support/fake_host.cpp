#include "tests/support/fake_host.h"

#include <cstdio>
#include <utility>

#include "tests/support/host_operations.h"

namespace fake_host {

bool Call::operator==(const Call &other) const {
    if (op != other.op || pointers != other.pointers || values.size() != other.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (bits(values[i]) != bits(other.values[i])) {
            return false;
        }
    }
    return true;
}

std::string to_string(const Call &call) {
    std::string text = call.op + "(";
    const char *sep = "";
    for (double v : call.values) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%a", sep, v);
        text += buf;
        sep = ", ";
    }
    for (const void *p : call.pointers) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%p", sep, p);
        text += buf;
        sep = ", ";
    }
    return text + ")";
}

State &state() {
    static State s;
    return s;
}

void reset() {
    state() = State{};
}

} // namespace fake_host

// ---- The host operations ------------------------------------------------------
//
// Each records its call: numeric arguments (a complex one as its two parts)
// in `values`, pointers in `pointers`. Output pointers and the message text
// are not arguments of the call: the text goes to `reports`.

namespace host_op {

using fake_host::Call;
using fake_host::state;

inline void add(Call &call, int value) {
    call.values.push_back(value);
}
inline void add(Call &call, double value) {
    call.values.push_back(value);
}
inline void add(Call &call, ac_complex value) {
    call.values.push_back(value.re);
    call.values.push_back(value.im);
}
inline void add(Call &call, const void *pointer) {
    call.pointers.push_back(pointer);
}
inline void add(Call &call, end_computed_fn hook) {
    call.pointers.push_back(reinterpret_cast<const void *>(hook));
}
inline void add(Call &, double *) {}
inline void add(Call &, const char *) {}

template <typename Op, typename... Args>
void record(Op, Args... args) {
    Call call{Op::op, {}, {}};
    (add(call, args), ...);
    state().calls.push_back(std::move(call));
}

// Operations that only take note of their call.
template <typename Op, typename... Args>
void answer(Op op, Args... args) {
    record(op, args...);
}

int answer(index_objet_courant op) {
    record(op);
    return state().object_index;
}

void *answer(vams_calloc op, int count, int size) {
    record(op, count, size);
    state().blocks.emplace_back(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
    return state().blocks.back().data();
}

double answer(get_fnz_deriv op, void *ztf) {
    record(op, ztf);
    return state().fnz_deriv;
}

void answer(get_fnz_ac_deriv op, void *ztf, double *re, double *im) {
    record(op, ztf, re, im);
    if (state().ac_deriv_writes) {
        *re = state().ac_deriv_re;
        *im = state().ac_deriv_im;
    }
}

int answer(IS_AC_MODE op) {
    record(op);
    return state().ac_mode;
}

void answer(ac_gcc_error_message op, int zero, const char *message) {
    record(op, zero, message);
    state().reports.emplace_back(message);
}

} // namespace host_op

KORVEL_OWN_HOST_OPERATIONS(KORVEL_DEFINE_HOST_OPERATION)

// The host's real cube root. It replaces the C library's `cbrt` in the test
// process, so it must not call it: the long double root rounded to double.
extern "C" double cbrt(double x) noexcept {
    fake_host::state().cbrt_args.push_back(x);
    return static_cast<double>(cbrtl(static_cast<long double>(x)));
}
