// A B element's derivatives in AC and Newton are its expression's exact
// ones, also where a difference quotient's step would leave the function's
// domain or cross a kink.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "tests/support/host_fixture.h"

using tolvan_test::HostRun;

TEST(ElementDerivatives, AcGainsAreTheExpressionsSlopes) {
    const struct {
        const char *expression;
        double bias, gain;
    } cases[] = {
        {"1k+1m*v(a)", 0.5, 1e-3},   {"abs(v(a))", 1e-7, 1.0},
        {"sqrt(v(a))", 1e-6, 500.0}, {"sqrt(v(a))", 5e-7, 0.5 / std::sqrt(5e-7)},
        {"log(v(a))", 1e-7, 1e7},    {"v(a) > 0 ? 2*v(a) : 0", 1e-9, 2.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        std::ostringstream netlist;
        netlist.precision(17);
        netlist << "t\nV1 a 0 DC " << c.bias << " AC 1\nB1 y 0 V={" << c.expression
                << "}\n.print y\n.ac lin 1 10 10\n";
        HostRun run(netlist.str(), KORVEL_MODULE_PATH);
        const tolvan::AcResult ac = run.ac();
        EXPECT_DOUBLE_EQ(ac.values[0].real(), c.gain);
        EXPECT_EQ(ac.values[0].imag(), 0.0);
    }
}

// Newton's operating point through a B element whose slope a difference
// quotient would get wrong: the answer is exact (to the tolerance).
TEST(ElementDerivatives, OperatingPointsThroughNonlinearElements) {
    HostRun run("t\nV1 a 0 DC 4\nB1 y 0 V={sqrt(v(a)) + abs(v(a) - 4)}\nE1 z 0 y 0 2\n"
                ".print y z\n.op\n",
                KORVEL_MODULE_PATH);
    EXPECT_EQ(run.op().values[0], 2.0);
    EXPECT_EQ(run.op().values[1], 4.0);
}
