// Newton's iteration through B elements that are not finite everywhere: a
// start outside their domain (the input an unknown still at 0 V), an update
// that leaves it (halved back), and the points with no finite solution,
// each named.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/host_fixture.h"

using tolvan_test::HostRun;
using tolvan_test::throws_message;

namespace {

// V1 drives d with 2 V; e follows it through E1, an unknown that starts at
// 0 V, so that B1 sees its input at 0 V in the first iteration.
std::string circuit(const std::string &expression) {
    return "t\nV1 d 0 DC 2\nE1 e 0 d 0 1\nB1 y 0 V={" + expression + "}\n.print y\n.op\n";
}

} // namespace

TEST(NewtonDomains, ElementsNotFiniteAtTheStartReachTheOperatingPoint) {
    const struct {
        const char *expression;
        double y;
    } cases[] = {
        {"sqrt(v(e))", std::sqrt(2.0)},
        {"log(v(e))", std::log(2.0)},
        {"log10(v(e))", std::log10(2.0)},
        {"pow(v(e), 1.5)", std::pow(2.0, 1.5)},
        {"1/v(e)", 0.5},
        {"v(d)/v(e)", 1.0},
        {"log(v(e) - 1.5)", std::log(0.5)},
        // B1 reads itself: y = sqrt(2 - y) is 1, y^2 + 10 y - 2 = 0 at
        // -5 + sqrt(27), whose first update leaves the domain.
        {"sqrt(v(e) - v(y))", 1.0},
        {"sqrt(v(e) - 10*v(y))", -5.0 + std::sqrt(27.0)},
        {"sqrt(v(e) - v(y)*v(y)*v(y))", 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expression);
        HostRun run(circuit(c.expression), KORVEL_MODULE_PATH);
        EXPECT_NEAR(run.op().values[0], c.y, 1e-9 * std::abs(c.y));
    }
}

TEST(NewtonDomains, PointsWithoutAFiniteSolutionAreNamed) {
    const struct {
        std::string netlist;
        const char *message;
    } cases[] = {
        {circuit("sqrt(-v(e))"), "test.cir:6: .op: the Newton update is not finite at B1 (node y; "
                                 "a value overflows, or the matrix is singular)"},
        {circuit("log(3*v(y) - v(e))"), "test.cir:6: .op: the Newton update is not finite at B1 "
                                        "(node y; a value overflows, or the matrix is singular)"},
        // A loop of gain exactly 1 (the slope of v(a) + 2 is 1).
        {"t\nV1 d 0 DC 2\nB1 a 0 V={v(a) + v(d)}\n.print a\n.op\n",
         "test.cir:5: .op: the loop through node a has no delay in it and no single solution (its "
         "gain is 1)"},
    };
    for (const auto &c : cases) {
        HostRun run(c.netlist, KORVEL_MODULE_PATH);
        EXPECT_TRUE(throws_message<tolvan::AnalysisError>([&] { run.op(); }, c.message))
            << c.netlist;
    }
}
