// The resistive network: R, I, G and floating V and E branches, the currents
// of sources, in the operating point, the transient and AC, against closed
// forms; and the netlists it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/host_fixture.h"
#include "tests/support/netlist_errors.h"

using tolvan_test::HostRun;
using tolvan_test::throws_message;

namespace {

// The tolerance is relative above 1 and absolute below it. An expected 4.0 may be off by 4e-12,
// while 0.0 or a current of 3e-3 is held to 1e-12, so an expected zero needs no case of its own.
void expect_close(double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::abs(expected)));
}

} // namespace

// Each netlist gets a title line in front and .op behind, and its values come back in the order of
// its .print, which is the order the expected values must follow.
TEST(Network, OperatingPointsMatchClosedForms) {
    struct Case {
        const char *name;
        const char *netlist; // with its .print
        std::vector<double> expected;
    };
    // A source's current counts as positive from its first node through it to its second, so a
    // source that delivers power prints a negative current. With V1 = 5 and V2 = 2, b sits at 3 V
    // and R1 takes 3 mA through V2 from a to b, giving +3e-3. V1 feeds that and the 10 mA of R2,
    // giving -13e-3. The floating E between two loaded nodes fixes only top - mid = 2; the two
    // equal loads must carry opposite currents, which puts the nodes at 1 and -1.
    const Case cases[] = {
        {"a divider", "V1 in 0 3\nR1 in out 1k\nR2 out 0 2k\n.print out\n", {2.0}},
        {"a current source into R (from n+ through it to n-)",
         "I1 0 a 2m\nR1 a 0 1.5k\nI2 b 0 2m\nR2 b 0 1.5k\n.print a b\n",
         {3.0, -3.0}},
        {"superposition of a source and a current source",
         "V1 a 0 1\nR1 a m 1k\nR2 m 0 1k\nI1 0 m 1m\n.print m\n",
         {1.0}},
        {"a VCCS into R", "V1 c 0 2\nG1 0 out c 0 1m\nR1 out 0 1k\n.print out\n", {2.0}},
        {"a VCCS whose control is its own output (a conductance)",
         "I1 0 out 1m\nG1 out 0 out 0 1m\nR1 out 0 1k\n.print out\n",
         {0.5}},
        {"a floating E above a driven node",
         "V1 a 0 1\nV2 b 0 0.5\nE1 out b a 0 3\n.print out\n",
         {3.5}},
        {"a floating E between two loaded nodes",
         "V1 c 0 1\nE1 top mid c 0 2\nR1 top 0 1k\nR2 mid 0 1k\n.print top mid\n",
         {1.0, -1.0}},
        {"a floating V on a driven node", "V1 a 0 5\nV2 a b 2\nR1 b 0 1k\n.print b\n", {3.0}},
        {"a V whose positive node is ground", "V1 0 b 2\nR1 b 0 1k\n.print b\n", {-2.0}},
        {"currents of a grounded and a floating source",
         "V1 a 0 5\nV2 a b 2\nR1 b 0 1k\nR2 a 0 500\n.print i(V1) i(v2)\n",
         {-13e-3, 3e-3}},
        {"the current of a grounded E",
         "V1 c 0 1\nE1 out 0 c 0 2\nR1 out 0 4k\n.print i(E1)\n",
         {-0.5e-3}},
        {"the current of a floating E",
         "V1 c 0 1\nE1 top 0 c 0 1\nE2 x top c 0 2\nR1 x 0 1k\n"
         ".print i(E2) i(E1)\n",
         {-3e-3, -3e-3}},
        {"a source that only an instance reads draws nothing",
         "V1 in 0 1\nX1 in out KORVEL K=2 NUM=1 DEN=1 T=1m\n.print i(V1)\n",
         {0.0}},
        {"a KORVEL block driving a divider",
         "V1 in 0 1\nX1 in out KORVEL K=2 NUM=1 DEN=1 T=1m\nR1 out mid 1k\nR2 mid 0 3k\n"
         "X2 mid z KORVEL K=1 NUM=1 DEN=1 T=1m\n.print mid z\n",
         {1.5, 1.5}},
        {"a B current (I=) into R",
         "V1 a 0 2\nB1 0 out I={1m*v(a)*v(a)}\nR1 out 0 1k\n.print out\n",
         {4.0}},
        {"a B current that reads its own node (x = 1k * (1m - x/1k))",
         "B1 x 0 I={v(x)*1m - 1m}\nR1 x 0 1k\n.print x\n",
         {0.5}},
        {"a divider inside a subcircuit",
         ".subckt div a b\nR1 a b 1k\nR2 b 0 1k\n.ends\nV1 in 0 4\nX1 in m div\n.print m\n",
         {2.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(std::string("t\n") + c.netlist + ".op\n", KORVEL_MODULE_PATH);
        const tolvan::OpResult op = run.op();
        // The loop below indexes op.values by the expected count, so a shorter result has to end
        // the test here rather than be read past its end.
        ASSERT_EQ(op.values.size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            expect_close(op.values[k], c.expected[k]);
        }
    }
}

// The circuit is linear and has no memory, so each time point can be checked alone against the
// superposition of the two sources at that time.
TEST(Network, TransientFollowsTheSourcesAtEveryPoint) {
    // in ramps 0 -> 4 V over 4 ms; I1 ramps from 0 at 1 ms to 1 mA at 2 ms
    // into out.
    HostRun run("t\nV1 in 0 PWL 0 0 4m 4\nR1 in out 1k\nR2 out 0 1k\nI1 0 out PWL 0 0 1m 0 "
                "2m 1m\n.print out i(V1)\n.tran 1m 4m\n",
                KORVEL_MODULE_PATH);
    const tolvan::TranResult tran = run.tran();
    // The corners of both PWL sources, at 0, 1, 2 and 4 ms, fall on the 1 ms step and add no
    // points of their own. A corner moved off the step would add a row and change this count.
    ASSERT_EQ(tran.times.size(), 5U);
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        SCOPED_TRACE(m);
        const double t = tran.times[m];
        const double in = 1000.0 * t;
        // I1 rises by 1 mA in 1 ms, which is 1 A/s, so the seconds since 1 ms are also its
        // amperes. The clamp gives zero before the ramp and the last PWL value, 1 mA, after 2 ms.
        const double i = std::clamp(t - 1e-3, 0.0, 1e-3);
        // I1 sees R1 and R2 in parallel, 500 ohms. At 2 ms, in = 2 and i = 1 mA, so out = 1 + 0.5
        // = 1.5 V.
        const double out = in / 2.0 + i * 500.0;
        expect_close(tran.values[2 * m], out);
        // V1 delivers the current through R1, hence the minus sign: at 2 ms it is -(2 - 1.5)/1000
        // = -0.5 mA.
        expect_close(tran.values[2 * m + 1], -(in - out) / 1000.0);
    }
}

TEST(Network, AcSolvesTheNetworkWithComplexSources) {
    // V1 at 90 degrees and I1 at 0 into a 1k/1k divider: out = j/2 + 500 * 1m.
    HostRun run("t\nV1 in 0 DC 0 AC 1 90\nR1 in out 1k\nR2 out 0 1k\nI1 0 out AC 1m\n"
                "V2 f out AC 0\nR3 f 0 2k\n.print out f i(V1) i(V2)\n.ac lin 2 1 1k\n",
                KORVEL_MODULE_PATH);
    const tolvan::AcResult ac = run.ac();
    ASSERT_EQ(ac.frequencies.size(), 2U);
    // Magnitude 1 at 90 degrees is the phasor j.
    const std::complex<double> in(0.0, 1.0);
    // KCL at out: (out - in)/1k + out/1k + out/2k (through V2 and R3) = 1m.
    const std::complex<double> out = (1e-3 + in / 1e3) / (2.5e-3);
    // V2 has no AC voltage, so f follows out and V2 only measures the current into R3. That
    // current enters V2 at its second node, so it prints as negative. In numbers, out = 0.4 +
    // 0.4j, i(V1) = 0.4e-3 - 0.6e-3j and i(V2) = -0.2e-3 - 0.2e-3j.
    const std::complex<double> expected[] = {out, out, -(in - out) / 1e3, -out / 2e3};
    // Nothing in the network depends on frequency, so 1 Hz and 1 kHz share one set of expected
    // values.
    for (std::size_t f = 0; f < 2; ++f) {
        for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            // The values lie frequency by frequency, with the four printed quantities of one
            // frequency side by side.
            const std::complex<double> v = ac.values[f * 4 + k];
            EXPECT_NEAR(v.real(), expected[k].real(), 1e-12);
            EXPECT_NEAR(v.imag(), expected[k].imag(), 1e-12);
        }
    }
}

// In the first netlist nothing but a current source touches a. In the second, V1 fixes the
// difference between a and b but nothing ties the pair to ground, so both nodes are named.
TEST(Network, NetworksWithoutOneSolutionNameTheirNodes) {
    const struct {
        const char *netlist;
        const char *message;
    } cases[] = {
        {"I1 0 a 1m\n", "test.cir:3: .op: no single solution at node a: the resistive network "
                        "sets no voltage there (no path to ground or a driven node, or a loop of "
                        "voltage sources)"},
        {"V1 a b 1\nR1 a b 1k\n", "test.cir:4: .op: no single solution at nodes a, b: the "
                                  "resistive network sets no voltage there (no path to ground or "
                                  "a driven node, or a loop of voltage sources)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.netlist);
        HostRun run(std::string("t\n") + c.netlist + ".op\n", KORVEL_MODULE_PATH);
        // The run is built outside the lambda, so these netlists must be accepted on reading, and
        // the error must come from the analysis. That is why the message carries the line of .op
        // and not that of an element.
        EXPECT_TRUE(throws_message<tolvan::AnalysisError>([&] { run.op(); }, c.message));
    }
}

TEST(Network, BadCardsAreRefusedAtTheirLine) {
    tolvan_test::expect_errors({
        {"R1 a b\n.op\n", "t.cir:2: R1: expected 'Rname n1 n2 resistance'"},
        {"V1 a 0 1\nR1 a 0 0\n.op\n", "t.cir:3: R1: the resistance must not be 0"},
        {"G1 a 0 b 1m\n.op\n", "t.cir:2: G1: expected 'Gname n+ n- nc+ nc- transconductance'"},
        {"G1 a 0 c 0 1m\nR1 a 0 1k\n.op\n", "t.cir:2: node 'c' has no driver"},
        {"E1 a b c 0 2\nR1 a 0 1k\n.op\n", "t.cir:2: node 'c' has no driver"},
        {"I1 a\n.op\n", "t.cir:2: I1: expected 'Iname n+ n- ...'"},
        {"I1 0 a DC 1 DC 2\n.op\n", "t.cir:2: I1: DC given twice"},
        {"V1 a 0 1\nV2 b 0 1\nV3 a b 1\n.op\n",
         "t.cir:4: V3: both of its nodes have their voltage from elsewhere (ground or a driver), "
         "so nothing sets its current"},
        {"V1 a 0 1\nR1 a 0 1k\n.print i(V9)\n.op\n",
         "t.cir:4: i(V9): no V source or E element named 'V9'"},
        {"V1 a 0 1\nR1 a 0 1k\n.print i(R1)\n.op\n",
         "t.cir:4: i(R1): no V source or E element named 'R1'"},
        {"V1 a 0 1\nC1 a 0 1u\n.op\n",
         "t.cir:3: C1: this host has no capacitors; to use KORVEL models with them, run the "
         "models inside ngspice (its code model, see README)"},
        {"V1 a 0 1\nL1 a 0 1m\n.op\n",
         "t.cir:3: L1: this host has no inductors; to use KORVEL models with them, run the "
         "models inside ngspice (its code model, see README)"},
    });
}

// Without uic, .ic holds a network node in the transient's operating point
// and its point at t = 0 (as ngspice shows it), then releases it: a
// one-sample delay reads the held value at its samples -1 and 0.
TEST(Network, InitialConditionIsHeldInTheOperatingPointThenReleased) {
    {
        HostRun run("t\nV1 in 0 DC 1\nR1 in mid 1k\nR2 mid 0 1k\n"
                    "X1 mid out KORVEL NUM=0,1 DEN=1 T=1m\n.ic v(mid)=0.2\n.print mid out\n"
                    ".tran 1m 2m\n",
                    KORVEL_MODULE_PATH);
        const tolvan::TranResult tran = run.tran();
        // At each time, the last row: a sampling instant may show the held
        // values before it first.
        const struct {
            // The held 0.2 is what the delay has as its samples -1 and 0, so out shows it at 0 and
            // at 1 ms. Once released, mid goes to the divider's 0.5, which is sampled at 1 ms and
            // reaches out at 2 ms.
            double t, mid, out;
        } expected[] = {{0.0, 0.2, 0.2}, {1e-3, 0.5, 0.2}, {2e-3, 0.5, 0.5}};
        for (const auto &e : expected) {
            SCOPED_TRACE(e.t);
            // The size stands for "no such row", which the assertion after the loop catches before
            // the value is used as an index. The loop runs to the end without a break so that a
            // later row at the same time replaces an earlier one.
            std::size_t last = tran.times.size();
            for (std::size_t m = 0; m < tran.times.size(); ++m) {
                if (std::abs(tran.times[m] - e.t) < 1e-12) {
                    last = m;
                }
            }
            ASSERT_LT(last, tran.times.size());
            expect_close(tran.values[2 * last], e.mid);
            expect_close(tran.values[2 * last + 1], e.out);
        }
    }
    // .op is not a transient's operating point: nothing is held there, nor
    // after a transient.
    HostRun op("t\nV1 in 0 DC 1\nR1 in mid 1k\nR2 mid 0 1k\n.ic v(mid)=0.2\n.print mid\n"
               ".tran 1m 2m\n.op\n",
               KORVEL_MODULE_PATH);
    // All three analyses share one run, and their order matters: the first .op shows that .ic is
    // ignored there, the second that the transient left no hold behind.
    expect_close(op.op().values[0], 0.5);
    op.tran();
    expect_close(op.op().values[0], 0.5);
}

// .nodeset starts the operating point's iteration: x = x^2 has the roots 0
// and 1, and Newton from 1.2 finds 1 where the zero start finds 0. Each
// analysis's operating point starts there.
TEST(Network, NodesetChoosesWhereTheOperatingPointStarts) {
    // Newton on x - x^2 = 0 steps from x to x^2 / (2x - 1). From 1.2 that gives 1.0286, then
    // 1.0008, closing on 1; from -0.3 it gives -0.056, then -0.0028, closing on 0. Starts above
    // 0.5 lead to 1 and those below it to 0. The value for in has no effect on the answer, since
    // V1 sets that node.
    const struct {
        const char *cards;
        double expected;
    } cases[] = {
        {"", 0.0},
        {".nodeset v(out)=1.2\n", 1.0},
        {".nodeset v(OUT)=-0.3 v(in)=7\n", 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cards);
        HostRun run(std::string("t\nV1 in 0 1\nB1 out 0 V={v(out)*v(out)}\n") + c.cards +
                        ".print out\n.op\n",
                    KORVEL_MODULE_PATH);
        expect_close(run.op().values[0], c.expected);
    }
    // Node names are compared without regard to case, so v(a) and v(A) count as the same node
    // given twice, while the message keeps the spelling of the card.
    tolvan_test::expect_errors({
        {"V1 a 0 1\n.op\n.nodeset v(b)=1\n", "t.cir:4: .nodeset: unknown node 'b'"},
        {"V1 a 0 1\n.op\n.nodeset v(a)=1 v(A)=2\n", "t.cir:4: .nodeset: node 'A' given twice"},
        {"V1 a 0 1\n.op\n.nodeset a=1\n", "t.cir:4: .nodeset: expected v(node)=value, found 'a'"},
        {"V1 a 0 1\n.op\n.nodeset v(a)=x\n", "t.cir:4: malformed number 'x' for .nodeset v(a)"},
        {"V1 a 0 1\n.op\n.nodeset v(a)=1 v(b)\n",
         "t.cir:4: .nodeset: expected v(node)=value, found 'v'"},
        {".subckt s a\n.nodeset v(a)=1\n.ends\nV1 a 0 1\nX1 a s\n.op\n",
         "t.cir:3: .nodeset cannot be inside a subcircuit"},
    });
}

// E's other forms: VALUE={expression} as a B element, POLY(1) as the
// polynomial of one control voltage; and B with a current output. In the
// operating point, and linearised there in AC.
TEST(ElementForms, ValueAndPolyMatchTheirClosedForms) {
    // With a = 3 and b = 1, the control difference d is 2. The polynomial 1 + 2d + 0.5d^2 is then
    // 1 + 4 + 2 = 7, and its slope 2 + d is 4. The B current is 9 mA with a slope of 6 mA per
    // volt, which 1k turns into 9 V and a gain of 6.
    const struct {
        const char *name;
        const char *card; // E1 out 0 ..., with V1 a (3, AC 1) and V2 b (1)
        double op;
        double ac; // d out / d v(a)
    } cases[] = {
        {"VALUE", "E1 out 0 VALUE={v(a)*v(a) - v(b)}", 8.0, 6.0},
        {"VALUE, spaced", "E1 out 0 value = {2*v(a,b)}", 4.0, 2.0},
        {"POLY(1) p0 + p1 d + p2 d^2", "E1 out 0 POLY(1) a b 1 2 0.5", 7.0, 4.0},
        {"POLY(1), control nodes in parentheses", "E1 out 0 poly(1) (a,0) 0 1", 3.0, 1.0},
        {"POLY(1), a constant", "E1 out 0 POLY(1) a b 5", 5.0, 0.0},
        {"B I= into 1k", "B1 0 out I={v(a)*v(a)*1m}\nR1 out 0 1k", 9.0, 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(std::string("t\nV1 a 0 DC 3 AC 1\nV2 b 0 1\n") + c.card +
                        "\n.print out\n.op\n.ac lin 1 1 1\n",
                    KORVEL_MODULE_PATH);
        expect_close(run.op().values[0], c.op);
        // V1 is the only source with an AC value and its magnitude is 1, so the output itself is
        // the slope with respect to v(a); v(b) adds nothing.
        EXPECT_NEAR(run.ac().values[0].real(), c.ac, 1e-8);
    }
    // These forms are refused at the element's own line: VALUE with a second node other than 0,
    // more than one control, and a POLY(1) without coefficients.
    tolvan_test::expect_errors({
        {"V1 a 0 1\nE1 out b VALUE={v(a)}\n.op\n",
         "t.cir:3: E1: VALUE needs the second node at 0, not 'b'"},
        {"V1 a 0 1\nE1 out 0 POLY(2) a 0 b 0 1 1\n.op\n",
         "t.cir:3: E1: POLY(2) has more than one control; this host takes POLY(1)"},
        {"V1 a 0 1\nE1 out 0 POLY(1) a 0\n.op\n",
         "t.cir:3: E1: expected 'Ename out 0 POLY(1) inp inn p0 p1 ...'"},
        {"V1 a 0 1\nE1 out 0 POLY(1) a c 1 1\n.op\n", "t.cir:3: node 'c' has no driver"},
    });
}
