// A recording stand-in for the host simulator: it provides the 21 host
// operations, records every call with its arguments in order, and answers
// with values that a test sets beforehand.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "model/host_interface.h"
#include "tests/support/bits.h"

namespace fake_host {

struct Call {
    std::string op;
    std::vector<double> values;         // numeric arguments, in order
    std::vector<const void *> pointers; // pointer arguments, in order

    bool operator==(const Call &other) const;
};

std::string to_string(const Call &call);

struct State {
    std::vector<Call> calls;
    std::vector<std::string> reports; // messages of ac_gcc_error_message
    std::vector<double> cbrt_args;    // arguments of the host's cbrt
    int object_index = 7;             // answer of index_objet_courant
    int ac_mode = 0;                  // answer of IS_AC_MODE
    double fnz_deriv = 0.5;           // answer of get_fnz_deriv
    bool ac_deriv_writes = true;      // get_fnz_ac_deriv writes both parts, or neither
    double ac_deriv_re = 0.25;
    double ac_deriv_im = -0.75;
    std::deque<std::vector<unsigned char>> blocks; // vams_calloc blocks, kept alive
};

// The one host of the test process; reset() starts a test afresh.
State &state();
void reset();

using tolvan_test::bits;

} // namespace fake_host
