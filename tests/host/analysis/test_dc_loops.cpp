// Loops closed through a transfer with a pole at z = 1 (an integrator): in DC
// its z is an unknown of its own and the loop fixes it, against closed forms
// of the operating point, the transient that starts from it and the AC
// linearised there; an integrator that no loop closes, or a loop that
// leaves its state free, fails naming it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/host_fixture.h"

using tolvan_test::HostRun;
using tolvan_test::Match;
using tolvan_test::throws_message;

namespace {

const double pi = 3.14159265358979323846;

std::size_t column(const tolvan::PrintedColumns &columns, const std::string &node) {
    for (std::size_t i = 0; i < columns.nodes.size(); ++i) {
        if (columns.nodes[i] == node) {
            return i;
        }
    }
    ADD_FAILURE() << "no column " << node;
    return 0;
}

double op_value(const tolvan::OpResult &op, const std::string &node) {
    return op.values[column(op.columns, node)];
}

// The PI loop of examples/pi_loop.cir with plant pole a and gain b:
// C(z) = (Kp + KiT - Kp z^-1) / (1 - z^-1), P(z) = b z^-1 / (1 - a z^-1).
std::string pi_loop(const std::string &source, double a, double b, const std::string &analyses) {
    return "pi loop\n" + source + "\nE1 e 0 r y 1\n" +
           "X1 e u KORVEL K=1 NUM=1,-0.5 DEN=1,-1 T=1m\n" + "X2 u y KORVEL K=1 NUM=0," +
           std::to_string(b) + " DEN=1," + std::to_string(-a) + " T=1m\n" + analyses;
}

} // namespace

// At DC the integrator's input is zero, so e = 0 and y = r whatever r is;
// the controller's output is what holds the plant there: u = (1 - a) / b * r.
TEST(HostDcLoops, ClosedLoopsHaveTheirOperatingPoint) {
    for (double r : {-2.0, 0.0, 0.7, 3.0}) {
        SCOPED_TRACE(r);
        HostRun run(pi_loop("V1 r 0 DC " + std::to_string(r), 0.8, 0.5, ".op\n"),
                    KORVEL_MODULE_PATH);
        const tolvan::OpResult op = run.op();
        EXPECT_NEAR(op_value(op, "y"), r, 1e-12);
        EXPECT_NEAR(op_value(op, "u"), 0.4 * r, 1e-12);
        EXPECT_NEAR(op_value(op, "e"), 0.0, 1e-12);
    }
    struct Case {
        const char *name;
        std::string netlist;
        std::vector<std::pair<const char *, double>> expected;
    };
    const Case cases[] = {
        // Two integrators in series: the second's input a is zero, which
        // fixes the first's state at 0; the first's input e is zero, so
        // y = r, and z2 = y / K2.
        {"a type-2 loop",
         "t\nV1 r 0 DC 1.5\nE1 e 0 r y 1\nX1 e a KORVEL NUM=0,1 DEN=1,-1 T=1m\n"
         "X2 a y KORVEL K=2 NUM=0,1 DEN=1,-1 T=1m\n.op\n",
         {{"y", 1.5}, {"a", 0.0}, {"e", 0.0}}},
        // A nonlinear feedback f = y^3 + y, solved by Newton: f = r = 10, y = 2.
        {"a B element in the feedback",
         "t\nV1 r 0 DC 10\nE1 e 0 r f 1\nX1 e y KORVEL K=0.5 NUM=0,1 DEN=1,-1 T=1m\n"
         "B1 f 0 V={v(y)^3+v(y)}\n.op\n",
         {{"y", 2.0}, {"f", 10.0}, {"e", 0.0}}},
        // The integrator's denominator 1 - 0.9 - 0.1 sums to -2.8e-17, not 0.
        {"a rounded pole",
         "t\nV1 r 0 DC 4\nE1 e 0 r y 0.5\nX1 e y KORVEL NUM=0,1 DEN=1,-0.9,-0.1 T=1m\n.op\n",
         {{"y", 4.0}, {"e", 0.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tolvan::AnalysisOptions options;
        options.check_jacobian = true;
        HostRun run(c.netlist, KORVEL_MODULE_PATH, options);
        const tolvan::OpResult op = run.op();
        for (const auto &[node, value] : c.expected) {
            EXPECT_NEAR(op_value(op, node), value, 1e-12) << node;
        }
    }
}

// The transient starts from the loop's operating point, each integrator
// holding z at its DC value: r steps from 0.4 (before the start) to 1, and
// with a = b = Kp = KiT = 0.5 the closed loop y/r = 0.5 z^-1 / (1 - 0.5 z^-1)
// gives y_k = 1 - 0.6 * 0.5^k. The controller's first sample is
// u_0 = u_-1 + (Kp + KiT) e_0 - Kp e_-1 = 0.4 + 0.6 - 0 = 1, which needs its
// past output at 0.4 and its past input at 0.
TEST(HostDcLoops, TransientStartsFromTheClosedLoopsOperatingPoint) {
    HostRun run(pi_loop("V1 r 0 STEP 0.4 1 0", 0.5, 0.5, ".tran 1m 10m\n"), KORVEL_MODULE_PATH);
    const tolvan::TranResult tran = run.tran();
    const std::size_t y = column(tran.columns, "y"), u = column(tran.columns, "u");
    const tolvan_test::RowsAtTimes rows = tolvan_test::rows_at_times(tran);
    ASSERT_EQ(rows.times.size(), 11u);
    const std::size_t width = rows.values.size() / rows.times.size();
    for (std::size_t k = 0; k < rows.times.size(); ++k) {
        EXPECT_NEAR(rows.values[k * width + y], 1.0 - 0.6 * std::pow(0.5, static_cast<double>(k)),
                    1e-12)
            << "k = " << k;
    }
    EXPECT_NEAR(rows.values[u], 1.0, 1e-12);
    EXPECT_NEAR(rows.values[(rows.times.size() - 1) * width + u], 1.0, 1e-3);
}

// AC at the operating point of a closed loop: no warning, and a B element in
// the loop linearised where the loop put it. With f = y^3 + y at y = 2 the
// feedback's gain is 13, so y/r = I / (1 + 13 I) with I = 0.5 z^-1 / (1 - z^-1):
// y/r = 0.5 z^-1 / (1 + 5.5 z^-1).
TEST(HostDcLoops, AcLinearisesAtTheClosedLoopsOperatingPoint) {
    struct Case {
        const char *name;
        std::string netlist;
        std::complex<double> (*expected)(std::complex<double> w); // of w = z^-1
        double tolerance; // relative: B's gain is a central difference
    };
    const Case cases[] = {
        {"a linear loop", pi_loop("V1 r 0 DC 1 AC 1", 0.5, 0.5, ".ac lin 3 10 300\n"),
         [](std::complex<double> w) { return 0.5 * w / (1.0 - 0.5 * w); }, 1e-12},
        {"a B element in the loop",
         "t\nV1 r 0 DC 10 AC 1\nE1 e 0 r f 1\nX1 e y KORVEL K=0.5 NUM=0,1 DEN=1,-1 T=1m\n"
         "B1 f 0 V={v(y)^3+v(y)}\n.ac lin 3 10 300\n",
         [](std::complex<double> w) { return 0.5 * w / (1.0 + 5.5 * w); }, 1e-8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(c.netlist, KORVEL_MODULE_PATH);
        const tolvan::AcResult ac = run.ac();
        EXPECT_EQ(run.diagnostics.str(), "");
        const std::size_t y = column(ac.columns, "y"), width = ac.columns.nodes.size();
        ASSERT_EQ(ac.frequencies.size(), 3u);
        for (std::size_t i = 0; i < ac.frequencies.size(); ++i) {
            const std::complex<double> w = std::polar(1.0, -2.0 * pi * ac.frequencies[i] * 1e-3);
            const std::complex<double> expected = c.expected(w);
            EXPECT_LE(std::abs(ac.values[i * width + y] - expected),
                      c.tolerance * std::abs(expected))
                << "f = " << ac.frequencies[i];
        }
    }
}

// No DC state where no loop closes the integrator (nothing fixes z), nor
// where the loop around it leaves it free: two integrators on one error, a
// pole cancelled by a zero (N(1) = 0, so its row asks nothing).
TEST(HostDcLoops, IntegratorsThatNothingFixesAreNamed) {
    struct Case {
        const char *name;
        std::string netlist;
        bool tran; // the transient's operating point, else .op
        const char *message;
    };
    const Case cases[] = {
        {"an open integrator", "t\nV1 in 0 DC 1\nX1 in out KORVEL NUM=0,1 DEN=1,-1 T=1m\n.op\n",
         false,
         "test.cir:3: X1: H(z) has a pole at z = 1 and no loop closes it, so .op has no DC "
         "operating point (line 4); uic starts the transient from rest"},
        {"an integrator after a loop",
         "t\nV1 r 0 DC 1\nE1 e 0 r y 1\nX1 e y KORVEL NUM=0,0.5 DEN=1,-0.5 T=1m\n"
         "X2 y out KORVEL NUM=0,1 DEN=1,-1 T=1m\n.tran 1m 2m\n",
         true,
         "test.cir:5: X2: H(z) has a pole at z = 1 and no loop closes it, so .tran has no DC "
         "operating point (line 6); uic starts the transient from rest"},
        // The feedback is the sum of both integrators' outputs: the loop
        // fixes only the sum of their states.
        {"two integrators on one error",
         "t\nV1 r 0 DC 1\nE1 e 0 r s 1\nX1 e a KORVEL NUM=0,1 DEN=1,-1 T=1m\n"
         "X2 e b KORVEL NUM=0,1 DEN=1,-1 T=1m\nB1 s 0 V={v(a)+v(b)}\n.op\n",
         false,
         "test.cir:7: .op: the loop through nodes e, s, a, b, closed through the pole at z = 1 of "
         "X1, X2, has no single DC solution; uic starts the transient from rest"},
        {"a cancelled pole",
         "t\nV1 r 0 DC 1\nE1 e 0 r y 1\nX1 e y KORVEL NUM=1,-1 DEN=1,-1 T=1m\n.op\n", false,
         "test.cir:5: .op: the loop through nodes e, y, closed through the pole at z = 1 of X1, "
         "has no single DC solution; uic starts the transient from rest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(c.netlist, KORVEL_MODULE_PATH);
        if (c.tran) {
            EXPECT_TRUE(throws_message<tolvan::AnalysisError>([&] { run.tran(); }, c.message));
        } else {
            EXPECT_TRUE(throws_message<tolvan::AnalysisError>([&] { run.op(); }, c.message));
        }
    }
}
