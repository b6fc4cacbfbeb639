// Host elements (E, B), loops closed through z-domain blocks, transients
// that start at rest, and the waveforms, run with the real model against
// closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/host_fixture.h"

using tolvan_test::HostRun;
using tolvan_test::throws_message;

namespace {

// The value of printed node `node` (of `width`) at every time point.
std::vector<double> trace_of(const tolvan_test::RowsAtTimes &tran, std::size_t width,
                             std::size_t node) {
    std::vector<double> v;
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        v.push_back(tran.values[m * width + node]);
    }
    return v;
}

} // namespace

TEST(HostElements, OperatingPointsOfGainsAndBehaviouralSources) {
    struct Case {
        const char *name;
        const char *netlist; // prints one node, out
        double expected;
    };
    const Case cases[] = {
        {"E: gain times the difference", "V1 a 0 DC 2\nV2 b 0 DC 0.5\nE1 out 0 a b 3\n", 4.5},
        {"E: an algebraic loop with one solution (out = a - out)",
         "V1 a 0 DC 1\nE1 out 0 a out 1\n", 0.5},
        {"B: an expression of nodes and parameters",
         ".param k=2\nV1 a 0 DC 3\nB1 out 0 V={k*v(a)^2 - 1}\n", 17.0},
        {"B: a quantizer", "V1 a 0 DC -0.2\nB1 out 0 V={sgn(v(a))}\n", -1.0},
        {"a loop through a transfer and elements (out = 0.5 * (0.5 out - 1))",
         "V1 a 0 DC 1\nE1 s 0 a m -1\nX1 s out KORVEL K=0.5 NUM=1 DEN=1 T=1m\nE2 m 0 out 0 0.5\n",
         -2.0 / 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(std::string("t\n") + c.netlist + ".print out\n.op\n", KORVEL_MODULE_PATH);
        EXPECT_NEAR(run.op().values[0], c.expected, 1e-12 * std::abs(c.expected));
    }
}

TEST(HostElements, AcGainsAreLinearisedAtTheOperatingPoint) {
    // d/da (a^2) at a = 3 is 6; E adds its gain exactly.
    HostRun run("t\nV1 a 0 DC 3 AC 1\nB1 sq 0 V={v(a)*v(a)}\nE1 out 0 sq a 2\n.print sq out\n"
                ".ac lin 1 10 10\n",
                KORVEL_MODULE_PATH);
    const tolvan::AcResult ac = run.ac();
    EXPECT_NEAR(ac.values[0].real(), 6.0, 1e-8);
    EXPECT_NEAR(ac.values[1].real(), 2.0 * (6.0 - 1.0), 1e-8);
    EXPECT_EQ(ac.values[1].imag(), 0.0);
}

TEST(HostElements, LoopWithoutDelayAndUnityGainNamesItsNodes) {
    HostRun run("t\nV1 a 0 DC 1\nE1 b 0 a c 1\nE2 c 0 b 0 2\nE3 d 0 c 0 1\nE4 x 0 x 0 1\n.op\n",
                KORVEL_MODULE_PATH);
    EXPECT_TRUE(throws_message<tolvan::AnalysisError>(
        [&] { run.op(); }, "test.cir:7: .op: the loop through node x has no delay in it and no "
                           "single solution (its gain is 1)"));
}

// An accumulator has no operating point; from rest it counts the samples
// of its input, and .ic on its output starts it elsewhere.
TEST(HostTransient, AccumulatorFromRestCountsItsInput) {
    for (const double start : {0.0, 5.0}) {
        SCOPED_TRACE(start);
        std::string text = "t\nV1 in 0 DC 1\nX1 in out KORVEL NUM=0,1 DEN=1,-1 T=1m\n"
                           ".print out\n.tran 1m 10m uic\n";
        if (start != 0.0) {
            text += ".ic v(out)=5\n";
        }
        HostRun run(text, KORVEL_MODULE_PATH);
        const tolvan::TranResult full = run.tran();
        const tolvan_test::RowsAtTimes tran = tolvan_test::rows_at_times(full);
        ASSERT_EQ(tran.times.size(), 11u);
        for (std::size_t k = 0; k < tran.times.size(); ++k) {
            EXPECT_EQ(tran.values[k], start + static_cast<double>(k)) << "k = " << k;
        }
        // Each step up has its row just before it, still at the count before.
        ASSERT_EQ(full.times.size(), 21u);
        for (std::size_t k = 1; k <= 10; ++k) {
            EXPECT_EQ(full.times[2 * k - 1], full.times[2 * k]) << "k = " << k;
            EXPECT_EQ(full.values[2 * k - 1], start + static_cast<double>(k - 1)) << "k = " << k;
        }
    }
}

TEST(HostTransient, InitialConditionsThatCannotApplyAreErrors) {
    const char *cases[][2] = {
        {"V1 in 0 DC 1\nX1 in out KORVEL NUM=0,1 DEN=1,-1 T=1m\n.tran 1m 2m uic\n.ic v(in)=1\n",
         "test.cir:5: .ic v(in): the node is not the output of a model instance, whose history "
         "it sets"},
        {"V1 in 0 DC 1\nX1 in out KORVEL K=0 NUM=0,1 DEN=1,-1 T=1m\n.tran 1m 2m uic\n"
         ".ic v(out)=1\n",
         "test.cir:5: .ic v(out): its instance X1 has K = 0, so the node cannot start at 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[1]);
        HostRun run(std::string("t\n") + c[0], KORVEL_MODULE_PATH);
        EXPECT_TRUE(throws_message<tolvan::InputError>([&] { run.tran(); }, c[1]));
    }
}

// The loops of the examples, against their closed forms.
TEST(HostTransient, ClosedLoopsThroughZDomainBlocks) {
    {
        // A PI loop whose controller zero cancels the plant's pole:
        // y_k = 1 - 0.5^k.
        HostRun run(
            "t\nV1 r 0 STEP 0 1 0\nE1 e 0 r y 1\n"
            "X1 e u KORVEL NUM=1,-0.5 DEN=1,-1 T=1m\nX2 u y KORVEL NUM=0,0.5 DEN=1,-0.5 T=1m\n"
            ".print y\n.tran 1m 20m uic\n",
            KORVEL_MODULE_PATH);
        const tolvan_test::RowsAtTimes tran = tolvan_test::rows_at_times(run.tran());
        ASSERT_EQ(tran.times.size(), 21u);
        for (std::size_t k = 0; k < tran.times.size(); ++k) {
            EXPECT_NEAR(tran.values[k], 1.0 - std::pow(0.5, static_cast<double>(k)), 1e-12)
                << "k = " << k;
        }
    }
    {
        // A first-order sigma-delta modulator: the integrator's state stays
        // bounded, so the bitstream's mean over N samples is within 2/N of
        // the input; and every bit is +1 or -1 once it has started.
        HostRun run("t\nV1 in 0 DC 0.3\nE1 err 0 in fb 1\n"
                    "X1 err int KORVEL NUM=0,1 DEN=1,-1 T=1m\nB1 q 0 V={sgn(v(int))}\n"
                    "E2 fb 0 q 0 1\n.print q\n.tran 1m 1 uic\n",
                    KORVEL_MODULE_PATH);
        const std::vector<double> q = trace_of(tolvan_test::rows_at_times(run.tran()), 1, 0);
        ASSERT_EQ(q.size(), 1001u);
        double sum = 0.0;
        for (std::size_t k = 1; k < q.size(); ++k) {
            EXPECT_EQ(std::abs(q[k]), 1.0) << "k = " << k;
            sum += q[k];
        }
        const double n = static_cast<double>(q.size() - 1);
        EXPECT_NEAR(sum / n, 0.3, 2.0 / n);
    }
}

// The row just before a sample is solved at its time: a B element of time
// has moved on since the point before, while the sample still holds.
TEST(HostTransient, RowBeforeASampleIsAtItsTime) {
    HostRun run("t\nB1 r 0 V={time*1k}\nX1 r y KORVEL NUM=1 DEN=1 T=1m\n.print r y\n"
                ".tran 0.5m 2m\n",
                KORVEL_MODULE_PATH);
    const tolvan::TranResult tran = run.tran();
    const std::vector<double> expected[] = {
        {0, 0, 0},        {0.5e-3, 0.5, 0}, {1e-3, 1, 0}, {1e-3, 1, 1},
        {1.5e-3, 1.5, 1}, {2e-3, 2, 1},     {2e-3, 2, 2},
    };
    ASSERT_EQ(tran.times.size(), std::size(expected));
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        EXPECT_NEAR(tran.times[m], expected[m][0], 1e-18) << m;
        EXPECT_NEAR(tran.values[2 * m], expected[m][1], 1e-12) << m;
        EXPECT_NEAR(tran.values[2 * m + 1], expected[m][2], 1e-12) << m;
    }
}

TEST(HostTransient, WaveformsCornersAndStart) {
    // A PWL corner off the time step is a time point, with its value; the
    // output starts at tstart.
    HostRun run("t\nV1 a 0 PWL(0 0 1.5m 3 4m 3)\n.print a\n.tran 1m 4m 1m\n", KORVEL_MODULE_PATH);
    const tolvan::TranResult tran = run.tran();
    const std::vector<double> times = tran.times.to_vector();
    const std::vector<double> expected_times = {1e-3, 1.5e-3, 2e-3, 3e-3, 4e-3};
    ASSERT_EQ(times.size(), expected_times.size());
    const double expected_values[] = {2.0, 3.0, 3.0, 3.0, 3.0};
    for (std::size_t m = 0; m < times.size(); ++m) {
        EXPECT_NEAR(times[m], expected_times[m], 1e-15);
        EXPECT_NEAR(tran.values[m], expected_values[m], 1e-12) << "t = " << times[m];
    }
}

TEST(HostAc, FrequencyAboveAnInstancesNyquistIsAWarning) {
    HostRun run("t\nV1 a 0 AC 1\nX1 a b KORVEL NUM=1 DEN=1 T=1m\nX2 b c KORVEL NUM=1 DEN=1 T=0.1m\n"
                ".ac lin 2 100 600\n",
                KORVEL_MODULE_PATH);
    run.ac();
    EXPECT_EQ(run.diagnostics.str(),
              "test.cir:5: warning: .ac reaches 600 Hz, above X1's Nyquist frequency 500 Hz\n");
}
