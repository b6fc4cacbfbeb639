// Netlists that the reader refuses, each with exactly its message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"

namespace tolvan_test {

struct ErrorCase {
    std::string body; // the netlist after its title line
    const char *message;
};

// Each netlist body, under a title line and named t.cir, is refused with
// exactly its message.
inline void expect_errors(const std::vector<ErrorCase> &cases) {
    for (const ErrorCase &c : cases) {
        EXPECT_TRUE(throws_message<tolvan::InputError>(
            [&] { tolvan::parse_netlist("title\n" + c.body, "t.cir"); }, c.message))
            << c.body;
    }
}

} // namespace tolvan_test
