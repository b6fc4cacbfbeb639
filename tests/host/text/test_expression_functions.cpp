// The functions a B source's users type, with the values ngspice 39 gives
// for the same calls (u(0) is 0.5, nint rounds half to even, pwl extends
// its end segments, pwr keeps the sign), and their refusals.
#include <gtest/gtest.h>

#include <string>

#include "host/text/errors.h"
#include "host/text/expression.h"
#include "tests/support/netlist_errors.h"

TEST(ExpressionFunctions, ValuesAsNgspiceGivesThem) {
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"u(1m)", 1.0},
        {"u(0)", 0.5},
        {"u(-1m)", 0.0},
        {"uramp(2.5)", 2.5},
        {"uramp(-2)", 0.0},
        {"nint(2.5)", 2.0},
        {"nint(-2.5)", -2.0},
        {"nint(1.5)", 2.0},
        {"nint(-0.7)", -1.0},
        {"sgn(0)", 0.0},
        {"sgn(-3)", -1.0},
        {"pwr(-2, 2)", -4.0},
        {"pwr(4, 0.5)", 2.0},
        {"pow(2, 10)", 1024.0},
        {"min(-1, 2)", -1.0},
        {"max(-1, 2)", 2.0},
        {"!0", 1.0},
        {"!2", 0.0},
        {"!(1 && 0)", 1.0},
        {"!0 + 1", 2.0},
        {"limit(5, 1, 3)", 3.0},
        {"limit(-5, 1, 3)", 1.0},
        {"limit(2, 1, 3)", 2.0},
        {"pwl(0.5, 0,1, 1,3, 2,4)", 2.0},
        {"pwl(1.5, 0,1, 1,3, 2,4)", 3.5},
        {"pwl(-5, 0,1, 1,3, 2,4)", -9.0},
        {"pwl(5, 0,1, 1,3, 2,4)", 7.0},
        {"pwl(5, 0,1)", 1.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tolvan::evaluate_constant(c.text), c.value) << c.text;
    }
}

// Wrong argument counts and unknown functions, as a netlist reports them:
// the user's names and characters only.
TEST(ExpressionFunctions, RefusalsNameTheCallAsWritten) {
    tolvan_test::expect_errors({
        {"V1 a 0 1\nB1 b 0 V={Limit(v(a), 1)}\n.op\n",
         "t.cir:3: bad expression 'Limit(v(a), 1)' for B1 V: limit() takes 3 arguments, given 2 "
         "at character 1"},
        {"V1 a 0 1\nB1 b 0 V={1 + pwl(v(a), 0, 1, 2)}\n.op\n",
         "t.cir:3: bad expression '1 + pwl(v(a), 0, 1, 2)' for B1 V: pwl() takes x and pairs x1, "
         "y1, ..., given 4 at character 5"},
        {"V1 a 0 1\nB1 b 0 V={u()}\n.op\n",
         "t.cir:3: bad expression 'u()' for B1 V: u() takes 1 argument, given 0 at character 1"},
        {"V1 a 0 1\nB1 b 0 V={voltage(a)}\n.op\n", "t.cir:3: bad expression 'voltage(a)' for B1 V: "
                                                   "unknown function 'voltage' at character 1"},
        {"V1 a 0 1\nB1 b 0 V={v(a) + __v0}\n.op\n", "t.cir:3: unknown parameter '__v0' in B1 V"},
        {"V1 a 0 1\nB1 b 0 V={2 ! 3}\n.op\n",
         "t.cir:3: bad expression '2 ! 3' for B1 V: unexpected '!' at character 3"},
    });
}
