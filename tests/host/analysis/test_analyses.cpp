// The analyses of the host with the real model loaded, against closed forms
// computed here from the netlist's coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/circuit/ztf.h"
#include "host/text/errors.h"
#include "model/host_interface.h"
#include "tests/support/expect_error.h"
#include "tests/support/host_fixture.h"

using tolvan_test::HostRun;
using tolvan_test::thrown_message;
using tolvan_test::throws_message;

namespace {

struct Stage {
    double k;
    std::vector<double> num, den;
    double period;
};

std::string list(const std::vector<double> &values) {
    std::string text;
    for (double v : values) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%s%.17g", text.empty() ? "" : ",", v);
        text += buffer;
    }
    return text;
}

// A source driving a cascade s0 -> n1 -> n2 -> ..., then the analyses.
std::string cascade(const std::string &source, const std::vector<Stage> &stages,
                    const std::string &analyses) {
    std::string text = "cascade\nV1 n0 0 " + source + "\n";
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const Stage &s = stages[i];
        char k[40], t[40];
        std::snprintf(k, sizeof k, "%.17g", s.k);
        std::snprintf(t, sizeof t, "%.17g", s.period);
        text += "X" + std::to_string(i + 1) + " n" + std::to_string(i) + " n" +
                std::to_string(i + 1) + " KORVEL K=" + k + " NUM=" + list(s.num) +
                " DEN=" + list(s.den) + " T=" + t + "\n";
    }
    return text + analyses + "\n";
}

// H(e^(j w T)) as the definition writes it: sums of powers of e^(-j w T).
std::complex<double> response(const Stage &s, double omega) {
    std::complex<double> n = 0.0, d = 0.0;
    for (std::size_t i = 0; i < s.num.size(); ++i) {
        n += s.num[i] * std::exp(std::complex<double>(0.0, -omega * s.period * double(i)));
    }
    for (std::size_t i = 0; i < s.den.size(); ++i) {
        d += s.den[i] * std::exp(std::complex<double>(0.0, -omega * s.period * double(i)));
    }
    return n / d;
}

double dc_gain(const Stage &s) {
    double n = 0.0, d = 0.0;
    for (double v : s.num) {
        n += v;
    }
    for (double v : s.den) {
        d += v;
    }
    return n / d;
}

const std::vector<Stage> three_stages = {
    {1.0, {0.1}, {1.0, -0.9}, 1e-4},
    {-2.5, {0.3, 0.2, -0.1}, {1.0, -0.5, 0.06}, 2.5e-4},
    {0.75, {1.0, 1.0}, {2.0, 0.4}, 1e-4},
};

} // namespace

TEST(HostAnalyses, OperatingPointOfCascadeIsProductOfStageGains) {
    HostRun run(cascade("DC 1.5", three_stages, ".op"), KORVEL_MODULE_PATH);
    const tolvan::OpResult op = run.op();
    double expected = 1.5;
    ASSERT_EQ(op.values.size(), 4u); // n0..n3
    EXPECT_EQ(op.values[0], 1.5);
    for (std::size_t i = 0; i < three_stages.size(); ++i) {
        expected *= three_stages[i].k * dc_gain(three_stages[i]);
        EXPECT_NEAR(op.values[i + 1], expected, 1e-14 * std::abs(expected)) << "stage " << i + 1;
    }
}

// Distinct stages, and stages that repeat two transfers differing only in T
// (instances of one transfer share its response; the others keep theirs).
TEST(HostAnalyses, AcIsProductOfStageResponses) {
    const Stage a = {1.0, {0.1}, {1.0, -0.9}, 1e-4};
    Stage b = a;
    b.period = 1.5e-4;
    const struct {
        const char *name;
        std::vector<Stage> stages;
    } cases[] = {{"distinct", three_stages}, {"repeated", {a, b, a, b}}};
    const double pi = 3.14159265358979323846;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(cascade("AC 2 30", c.stages, ".ac dec 7 1 4k"), KORVEL_MODULE_PATH);
        const tolvan::AcResult ac = run.ac();
        const std::size_t nodes = c.stages.size() + 1;
        ASSERT_EQ(ac.frequencies.size(), 26u); // 1 Hz to 3.7 decades, 7 per decade
        for (std::size_t m = 0; m < ac.frequencies.size(); ++m) {
            const double omega = 2.0 * pi * ac.frequencies[m];
            std::complex<double> expected = std::polar(2.0, 30.0 * pi / 180.0);
            for (std::size_t i = 0; i < c.stages.size(); ++i) {
                expected *= c.stages[i].k * response(c.stages[i], omega);
                const std::complex<double> got = ac.values[m * nodes + i + 1];
                EXPECT_LE(std::abs(got - expected), 1e-12 * std::abs(expected))
                    << "f = " << ac.frequencies[m] << ", stage " << i + 1 << ": " << got << " vs "
                    << expected;
            }
        }
    }
}

// A negative AC magnitude inverts the source; the phase still applies.
TEST(HostAnalyses, NegativeAcMagnitudeInvertsTheSource) {
    HostRun run("inverted\nV1 in 0 AC -2 30\nX1 in out KORVEL K=1 NUM=1 DEN=1 T=1m\n"
                ".ac lin 1 10 20\n",
                KORVEL_MODULE_PATH);
    const tolvan::AcResult ac = run.ac();
    const double pi = 3.14159265358979323846;
    const std::complex<double> expected(-2.0 * std::cos(pi / 6.0), -2.0 * std::sin(pi / 6.0));
    for (std::size_t node = 0; node < 2; ++node) {
        EXPECT_LE(std::abs(ac.values[node] - expected), 1e-15) << node << ": " << ac.values[node];
    }
}

TEST(HostAnalyses, AcSweepFrequencies) {
    tolvan::AnalysisCard lin;
    lin.kind = tolvan::AnalysisCard::Kind::Ac;
    lin.points = 5;
    lin.fstart = 10.0;
    lin.fstop = 50.0;
    EXPECT_EQ(tolvan::frequencies(lin), (std::vector<double>{10, 20, 30, 40, 50}));
    tolvan::AnalysisCard dec = lin;
    dec.decade = true;
    dec.points = 2;
    dec.fstart = 1.0;
    dec.fstop = 100.0;
    const std::vector<double> f = tolvan::frequencies(dec);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_DOUBLE_EQ(f[1], std::sqrt(10.0));
    EXPECT_DOUBLE_EQ(f[4], 100.0);
}

// A step through a first-order stage, sampled every 100 us with time points
// every 40 us: the output follows z_k = (n0 x_k + n1 x_(k-1) - d1 z_(k-1)) / d0
// at the instants k*T and holds in between. The history before t = 0 comes
// from the operating point with the step's initial value.
TEST(HostAnalyses, TransientStepFollowsDifferenceEquation) {
    const double n0 = 0.2, n1 = 0.1, d0 = 1.0, d1 = -0.7, k = 3.0, period = 1e-4;
    const double v0 = 0.5, v1 = 2.0, delay = 3e-4;
    HostRun run("step\nV1 in 0 STEP 0.5 2 300u\n"
                "X1 in out KORVEL K=3 NUM=0.2,0.1 DEN=1,-0.7 T=100u\n"
                ".tran 40u 1.2m\n",
                KORVEL_MODULE_PATH);
    const tolvan::TranResult full = run.tran();
    const tolvan_test::RowsAtTimes tran = tolvan_test::rows_at_times(full);

    // Time points: the multiples of 40 us and of 100 us, once each.
    std::vector<double> expected_times;
    for (int us = 0; us <= 1200; us += 20) {
        if (us % 40 == 0 || us % 100 == 0) {
            expected_times.push_back(us * 1e-6);
        }
    }
    ASSERT_EQ(tran.times.size(), expected_times.size());
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        EXPECT_NEAR(tran.times[m], expected_times[m], 1e-15);
    }

    const double z_dc = (n0 + n1) / (d0 + d1) * v0;
    std::vector<double> z = {}; // z_k
    double x_prev = v0, z_prev = z_dc;
    for (int k_index = 0; k_index * period <= 1.2e-3 + 1e-12; ++k_index) {
        const double x = k_index * period >= delay - 1e-12 ? v1 : v0;
        const double zk = (n0 * x + n1 * x_prev - d1 * z_prev) / d0;
        z.push_back(zk);
        x_prev = x;
        z_prev = zk;
    }
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        const std::size_t sample =
            static_cast<std::size_t>(std::floor(tran.times[m] / period + 1e-9));
        const double expected = k * z[sample];
        EXPECT_NEAR(tran.values[m * 2 + 1], expected, 1e-13 * std::abs(expected))
            << "t = " << tran.times[m];
    }
    // The step itself reached the model on time.
    EXPECT_EQ(tran.values[0 * 2], v0);
    EXPECT_EQ(tran.values[(tran.times.size() - 1) * 2], v1);
    // Where the output jumps (each instant from the step's on), a row just
    // before holds the sample before: the staircase.
    std::size_t jumps = 0;
    for (std::size_t m = 0; m + 1 < full.times.size(); ++m) {
        if (full.times[m + 1] != full.times[m]) {
            continue;
        }
        ++jumps;
        const std::size_t sample =
            static_cast<std::size_t>(std::floor(full.times[m] / period + 1e-9));
        ASSERT_GE(sample, 3u) << "t = " << full.times[m];
        EXPECT_NEAR(full.values[m * 2 + 1], k * z[sample - 1], 1e-13 * k * std::abs(z[sample - 1]))
            << "t = " << full.times[m];
        EXPECT_EQ(full.values[m * 2], sample == 3 ? v0 : v1) << "t = " << full.times[m];
    }
    EXPECT_EQ(jumps, 10u); // 300 us to 1.2 ms
}

// A step whose delay is a time point takes effect at that point, although
// k * tstep (or k * T) may round to just below the delay.
TEST(HostAnalyses, StepOnATimePointTakesEffectThere) {
    struct Case {
        const char *tstep, *period, *delay;
        double delay_value;
    };
    const Case cases[] = {
        {"0.3m", "0.3m", "1.5m", 1.5e-3}, // 5 * 3e-4 = 0.0014999999999999998
        {"0.3m", "0.3m", "3m", 3e-3},     // 10 * 3e-4 = 0.0029999999999999996
        {"1m", "0.3m", "1.5m", 1.5e-3},   // only a sampling instant of X1 lands there
        {"0.1m", "0.1m", "1m", 1e-3},     // 10 * 1e-4 is exact
    };
    for (const Case &c : cases) {
        HostRun run(std::string("step\nV1 in 0 STEP 0 1 ") + c.delay +
                        "\nX1 in out KORVEL NUM=1 DEN=1 T=" + c.period + "\n.tran " + c.tstep +
                        " 4m\n",
                    KORVEL_MODULE_PATH);
        const tolvan_test::RowsAtTimes tran = tolvan_test::rows_at_times(run.tran());
        bool seen = false;
        for (std::size_t m = 0; m < tran.times.size(); ++m) {
            const double t = tran.times[m];
            const bool after = t > c.delay_value * (1.0 - 1e-12);
            seen = seen || std::abs(t - c.delay_value) < 1e-12;
            EXPECT_EQ(tran.values[m * 2], after ? 1.0 : 0.0) << c.delay << ": in at t = " << t;
            EXPECT_EQ(tran.values[m * 2 + 1], after ? 1.0 : 0.0) << c.delay << ": out at t = " << t;
        }
        EXPECT_TRUE(seen) << c.delay << " is no time point";
    }
}

// The model is linear: with a correct Jacobian one update converges, and
// the second iteration only confirms it. A wrong Jacobian takes more.
TEST(HostAnalyses, CorrectJacobianConvergesInOneUpdate) {
    const std::string text =
        cascade("DC 1 AC 1 STEP 0 1 100u", three_stages, ".op\n.tran 50u 1m\n.ac lin 5 10 1k");
    {
        HostRun run(text, KORVEL_MODULE_PATH);
        EXPECT_EQ(run.op().iterations, 2);
        // A point where nothing moves converges at once; where the step or a
        // sample moves the state, it takes the update and its confirmation.
        const std::vector<int> tran = run.tran().iterations;
        ASSERT_FALSE(tran.empty());
        for (int iterations : tran) {
            EXPECT_LE(iterations, 2);
        }
        EXPECT_EQ(*std::max_element(tran.begin(), tran.end()), 2);
        for (int iterations : run.ac().iterations) {
            EXPECT_EQ(iterations, 2);
        }
    }
    HostRun wrong(text, BAD_JACOBIAN_MODULE_PATH);
    EXPECT_GT(wrong.op().iterations, 2);
    const std::vector<int> tran = wrong.tran().iterations;
    EXPECT_GT(*std::max_element(tran.begin(), tran.end()), 2);
    const std::vector<int> ac = wrong.ac().iterations;
    EXPECT_GT(*std::max_element(ac.begin(), ac.end()), 2);
}

// The tolerances compare squares of magnitudes where those neither overflow
// nor underflow. Solutions far beyond 1e154, whose squares overflow, still
// take an update and its confirmation at every point, and are exact: a
// square that overflowed into the limit would let a point that moved (each
// AC frequency starts from the last one's solution) pass at once.
TEST(HostAnalyses, HugeSolutionsConvergeLikeOrdinaryOnes) {
    const double pi = 3.14159265358979323846;
    for (const double scale : {1.0, 1e150, 1e200, 1e300}) {
        SCOPED_TRACE(scale);
        char source[64];
        std::snprintf(source, sizeof source, "DC %.17g AC %.17g", scale, scale);
        HostRun run(cascade(source, three_stages, ".op\n.ac lin 5 10 1k"), KORVEL_MODULE_PATH);
        const tolvan::OpResult op = run.op();
        EXPECT_EQ(op.iterations, 2);
        double expected_dc = scale;
        for (std::size_t i = 0; i < three_stages.size(); ++i) {
            expected_dc *= three_stages[i].k * dc_gain(three_stages[i]);
            EXPECT_LE(std::abs(op.values[i + 1] - expected_dc), 1e-14 * std::abs(expected_dc));
        }
        const tolvan::AcResult ac = run.ac();
        ASSERT_EQ(ac.frequencies.size(), 5u);
        for (std::size_t m = 0; m < ac.frequencies.size(); ++m) {
            EXPECT_EQ(ac.iterations[m], 2) << "f = " << ac.frequencies[m];
            std::complex<double> expected = scale;
            for (std::size_t i = 0; i < three_stages.size(); ++i) {
                expected *=
                    three_stages[i].k * response(three_stages[i], 2.0 * pi * ac.frequencies[m]);
                const std::complex<double> got = ac.values[m * 4 + i + 1];
                EXPECT_LE(std::abs((got - expected) / scale), 1e-12 * std::abs(expected / scale))
                    << "f = " << ac.frequencies[m] << ", stage " << i + 1;
            }
        }
    }
}

TEST(HostAnalyses, NoConvergenceNamesAnalysisAndPoint) {
    tolvan::AnalysisOptions options;
    options.solver.max_iterations = 2;
    HostRun run(cascade("AC 1", three_stages, ".ac lin 2 10 20"), BAD_JACOBIAN_MODULE_PATH,
                options);
    const std::optional<std::string> thrown =
        thrown_message<tolvan::AnalysisError>([&] { run.ac(); });
    ASSERT_TRUE(thrown) << "converged with a wrong Jacobian in two iterations";
    const std::string message = *thrown;
    EXPECT_EQ(message.rfind("test.cir:6: .ac at f = 10 Hz: no convergence after 2 Newton "
                            "iterations (largest residual ",
                            0),
              0u)
        << message;
    EXPECT_EQ(message.substr(message.size() - 7), " at X2)") << message;
}

TEST(HostAnalyses, OverflowingCascadeIsAnErrorNotAResult) {
    // Two gains of 1e200: the second stage's value overflows to infinity.
    const std::vector<Stage> stages = {{1e200, {1.0}, {1.0}, 1e-3}, {1e200, {1.0}, {1.0}, 1e-3}};
    HostRun run(cascade("DC 1", stages, ".op"), KORVEL_MODULE_PATH);
    EXPECT_TRUE(throws_message<tolvan::AnalysisError>(
        [&] { run.op(); }, "test.cir:5: .op: the Newton update is not finite at X2 (node n2; a "
                           "value overflows, or the matrix is singular)"));
}

TEST(HostAnalyses, PoleAtOneHasNoOperatingPointButHasAnAcResponse) {
    const std::string text = "integrator\nV1 in 0 DC 1 AC 1\n"
                             "X1 in out KORVEL K=1 NUM=1 DEN=1,-1 T=1m\n.op\n.ac lin 1 100 200\n";
    HostRun run(text, KORVEL_MODULE_PATH);
    EXPECT_TRUE(throws_message<tolvan::AnalysisError>(
        [&] { run.op(); },
        "test.cir:3: X1: H(z) has a pole at z = 1 and no loop closes it, so .op "
        "has no DC operating point (line 4); uic starts the transient from rest"));
    const tolvan::AcResult ac = run.ac();
    const std::complex<double> expected =
        1.0 /
        (1.0 - std::exp(std::complex<double>(0.0, -2.0 * 3.14159265358979323846 * 100 * 1e-3)));
    EXPECT_LE(std::abs(ac.values[1] - expected), 1e-12 * std::abs(expected));
}

// The difference equation against its direct form, over histories short
// enough to sit in the transfer and longer ones: each sample reads the
// right past inputs and outputs, newest first, from the DC state or from
// rest, and between sampling instants the last sample holds.
TEST(HostAnalyses, TransferSamplesReadTheirHistoryNewestFirst) {
    struct Case {
        std::vector<double> num, den;
    };
    const Case cases[] = {
        {{2.0}, {4.0}},                    // no history
        {{0.5, 1.0}, {1.0, 0.5}},          // one past input, one past output
        {{0.5, 1.0}, {2.0}},               // a past input alone
        {{1.0}, {1.0, -0.25}},             // a past output alone
        {{0.5, 0.25, 0.125}, {1.0, -0.5}}, // longer than fits in place
        {{1.0, -2.0, 3.0, -4.0}, {2.0, 0.5, -0.25, 0.125}},
    };
    const double inputs[] = {1.0, -3.0, 0.5, 7.0, 2.0, -1.5, 4.0};
    const double period = 1e-3, tolerance = 1e-12;
    for (const Case &c : cases) {
        for (const bool at_rest : {false, true}) {
            tolvan::ZShape shape(c.num, c.den, period);
            tolvan::ZTransfer transfer(shape);
            const double x_dc = 3.0, z_rest = -2.0;
            // x[i] is x_(k-1-i), z[j] is z_(k-1-j).
            std::vector<double> x(c.num.size() - 1, at_rest ? 0.0 : x_dc);
            std::vector<double> z(c.den.size() - 1, at_rest ? z_rest : shape.dc_gain() * x_dc);
            if (at_rest) {
                transfer.start_at_rest(z_rest);
            } else {
                transfer.start(x_dc);
            }
            double held = at_rest ? z_rest : shape.dc_gain() * x_dc;
            for (std::size_t k = 0; k < std::size(inputs); ++k) {
                const double in = inputs[k];
                // Halfway to the next instant the held sample answers.
                transfer.begin_point((static_cast<double>(k) - 0.5) * period, tolerance);
                EXPECT_EQ(transfer.value(tolvan::Mode::Tran, in), held)
                    << list(c.num) << " k " << k;
                transfer.begin_point(static_cast<double>(k) * period, tolerance);
                double acc = c.num[0] * in;
                for (std::size_t i = 1; i < c.num.size(); ++i) {
                    acc += c.num[i] * x[i - 1];
                }
                for (std::size_t j = 1; j < c.den.size(); ++j) {
                    acc -= c.den[j] * z[j - 1];
                }
                const double expected = acc / c.den[0];
                EXPECT_EQ(transfer.value(tolvan::Mode::Tran, in), expected)
                    << list(c.num) << " / " << list(c.den) << (at_rest ? " at rest" : "") << " k "
                    << k;
                transfer.accept(in);
                x.insert(x.begin(), in);
                x.pop_back();
                z.insert(z.begin(), expected);
                z.pop_back();
                held = expected;
            }
        }
    }
}

// A transfer remembers its last sample for the input it came from: asked
// again at another input, or at the same input after its history moved, it
// computes afresh; -0 is another input than 0. In Mode::Held a sampling
// point holds, and samples again in Mode::Tran.
TEST(HostAnalyses, TransferSampleAnswersForItsInputAndHistory) {
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    const double period = 1e-3, tolerance = 1e-12;
    {
        tolvan::ZShape shape({2.0}, {4.0}, period);
        tolvan::ZTransfer transfer(shape);
        transfer.start(0.0);
        transfer.begin_point(0.0, tolerance);
        EXPECT_EQ(bits(transfer.value(tolvan::Mode::Tran, 0.0)), bits(0.0));
        EXPECT_EQ(bits(transfer.value(tolvan::Mode::Tran, -0.0)), bits(-0.0));
        EXPECT_EQ(bits(transfer.value(tolvan::Mode::Tran, 0.0)), bits(0.0));
    }
    const double n0 = 0.5, n1 = 1.0, d0 = 1.0, d1 = 0.5;
    tolvan::ZShape shape({n0, n1}, {d0, d1}, period);
    tolvan::ZTransfer transfer(shape);
    const double x_dc = 2.0;
    transfer.start(x_dc);
    double past_x = x_dc, past_z = shape.dc_gain() * x_dc;
    const auto sample = [&](double x) { return (n0 * x + n1 * past_x - d1 * past_z) / d0; };
    // Each point: the iterations' inputs, then the input it converged at.
    struct Point {
        std::vector<double> iterations;
        double converged;
    };
    const Point points[] = {
        {{1.0, 3.0, 1.0}, 3.0}, // the last input asked is not the one committed
        {{3.0}, 3.0},           // the same input as the last commit, a new history
        {{-1.5, 0.25}, 0.25},
    };
    for (std::size_t k = 0; k < std::size(points); ++k) {
        transfer.begin_point(static_cast<double>(k) * period, tolerance);
        EXPECT_EQ(transfer.value(tolvan::Mode::Held, 7.0), past_z) << "k " << k;
        EXPECT_EQ(transfer.derivative(tolvan::Mode::Held), 0.0) << "k " << k;
        for (double x : points[k].iterations) {
            EXPECT_EQ(transfer.value(tolvan::Mode::Tran, x), sample(x)) << "k " << k << " x " << x;
            EXPECT_EQ(transfer.derivative(tolvan::Mode::Tran), n0 / d0) << "k " << k;
        }
        const double z = sample(points[k].converged);
        transfer.accept(points[k].converged);
        EXPECT_EQ(transfer.value(tolvan::Mode::Tran, 100.0), z) << "held after k " << k;
        past_x = points[k].converged;
        past_z = z;
    }
}

// The transfers of one shape, which keeps their histories, each sample from
// a history of their own, whatever their number: each answers as the lone
// transfer of a shape of its own, started and driven alike, does.
TEST(HostAnalyses, TransfersOfOneShapeKeepHistoriesOfTheirOwn) {
    const std::vector<double> num = {0.5, 1.0}, den = {1.0, 0.5};
    const std::vector<double> longer = {0.5, 0.25, 0.125};
    const double period = 1e-3, tolerance = 1e-12;
    for (const std::vector<double> *n : {&num, &longer}) {
        tolvan::ZShape shared(*n, den, period);
        std::deque<tolvan::ZTransfer> transfers;
        const int count = 40; // more than one block of histories
        for (int i = 0; i < count; ++i) {
            transfers.emplace_back(shared).start(static_cast<double>(i));
        }
        for (int i = 0; i < count; ++i) {
            tolvan::ZShape own(*n, den, period);
            tolvan::ZTransfer alone(own);
            alone.start(static_cast<double>(i));
            for (int k = 0; k < 3; ++k) {
                const double in = static_cast<double>(i * 10 + k);
                for (tolvan::ZTransfer *t : {&transfers[static_cast<std::size_t>(i)], &alone}) {
                    t->begin_point(k * period, tolerance);
                }
                EXPECT_EQ(transfers[static_cast<std::size_t>(i)].value(tolvan::Mode::Tran, in),
                          alone.value(tolvan::Mode::Tran, in))
                    << list(*n) << " transfer " << i << " k " << k;
                transfers[static_cast<std::size_t>(i)].accept(in);
                alone.accept(in);
            }
        }
    }
}

// Decimal coefficients with a root at z = 1 rarely sum to exactly 0.0 in
// doubles; their pole is still a pole, not a DC gain of 1e16.
TEST(HostAnalyses, PoleAtOneFoundThroughTheRoundingOfTheDenominatorSum) {
    struct Case {
        std::vector<double> den;
        bool pole;
    };
    const Case cases[] = {
        {{1.0, -1.0}, true},
        {{1.0, -0.9, -0.1}, true},       // (1 - z^-1)(1 + 0.1 z^-1); sums to -2.8e-17
        {{0.1, 0.2, -0.3}, true},        // sums to 5.6e-17
        {{2.0, -0.7, -0.7, -0.6}, true}, // sums to 2.2e-16
        {{1.0, -0.9}, false},
        {{1.0, -0.999999999999999}, false}, // a pole near z = 1, not on it
        {{1e-300, -1e-300 * 0.5}, false},   // tiny coefficients, far from a pole
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tolvan::ZShape({1.0}, c.den, 1.0).pole_at_one(), c.pole) << list(c.den);
    }
    HostRun run("rounded pole\nV1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN=1,-0.9,-0.1 T=1m\n.op\n",
                KORVEL_MODULE_PATH);
    EXPECT_TRUE(throws_message<tolvan::AnalysisError>(
        [&] { run.op(); },
        "test.cir:3: X1: H(z) has a pole at z = 1 and no loop closes it, so .op "
        "has no DC operating point (line 4); uic starts the transient from rest"));
}

// A shape keeps its responses at the last few frequencies asked (points
// solved together ask for theirs in turn, each more than once): whatever
// was asked before, it answers the response at the frequency asked, bit for
// bit, and has at hand the one asked last, never one not asked.
TEST(HostAnalyses, KeptResponsesAnswerForTheFrequencyAsked) {
    const std::vector<double> num{0.5, 1.0, 0.25}, den{1.0, -0.5, 0.125};
    const double period = 1e-3;
    const auto alone = [&](double omega) {
        tolvan::ZShape fresh(num, den, period);
        return fresh.response(omega);
    };
    // Three points in turn, twice each; then one point replaces another,
    // then a run of new frequencies pushes every kept one out.
    const double asked[] = {10, 10, 20, 20, 30, 30, 10, 20, 30, 40, 10, 40, 50, 60, 70, 20, 20};
    for (const std::size_t kept : {std::size_t{1}, std::size_t{3}}) {
        tolvan::ZShape shape(num, den, period);
        shape.keep_frequencies(kept);
        EXPECT_EQ(shape.kept_response(0.0), nullptr) << "nothing asked yet";
        for (const double omega : asked) {
            const std::complex<double> h = shape.response(omega), expected = alone(omega);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(h.real()),
                      std::bit_cast<std::uint64_t>(expected.real()))
                << "omega " << omega << ", " << kept << " kept";
            EXPECT_EQ(std::bit_cast<std::uint64_t>(h.imag()),
                      std::bit_cast<std::uint64_t>(expected.imag()))
                << "omega " << omega << ", " << kept << " kept";
            const std::complex<double> *at_hand = shape.kept_response(omega);
            ASSERT_NE(at_hand, nullptr) << "omega " << omega;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(at_hand->real()),
                      std::bit_cast<std::uint64_t>(h.real()));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(at_hand->imag()),
                      std::bit_cast<std::uint64_t>(h.imag()));
            EXPECT_EQ(shape.kept_response(omega + 5.0), nullptr) << "omega " << omega;
        }
    }
}

// A ring cut to a group's length (a chunk's first point goes alone, and its
// last group may be short) has the group's first response at hand after its
// last, and grown again it still answers bit for bit.
TEST(HostAnalyses, KeptResponsesFollowTheGroupsLength) {
    const std::vector<double> num{0.5, 1.0}, den{1.0, 0.5};
    const double period = 1e-3;
    const auto bits = [](std::complex<double> h) {
        return std::pair(std::bit_cast<std::uint64_t>(h.real()),
                         std::bit_cast<std::uint64_t>(h.imag()));
    };
    const auto alone = [&](double omega) {
        tolvan::ZShape fresh(num, den, period);
        return bits(fresh.response(omega));
    };
    tolvan::ZShape shape(num, den, period);
    shape.keep_frequencies(4);
    for (const double omega : {10.0, 20.0, 30.0, 40.0}) {
        shape.response(omega);
    }
    struct Group {
        std::size_t kept;
        std::vector<double> omegas;
    };
    const Group groups[] = {{3, {50, 60, 70}}, {4, {10, 20, 30, 40}}, {2, {20, 80}}, {1, {90}}};
    for (const Group &group : groups) {
        shape.keep_frequencies(group.kept);
        for (int round = 0; round < 2; ++round) {
            for (const double omega : group.omegas) {
                EXPECT_EQ(bits(shape.response(omega)), alone(omega))
                    << "omega " << omega << ", " << group.kept << " kept";
            }
            const std::complex<double> *first = shape.kept_response(group.omegas.front());
            ASSERT_NE(first, nullptr) << group.kept << " kept: the first after the last";
            EXPECT_EQ(bits(*first), alone(group.omegas.front()));
        }
    }
}

TEST(HostJacobianCheck, AcceptsTheModelAndCatchesAWrongPartialDerivative) {
    const std::string text =
        cascade("DC 1 AC 1", three_stages, ".op\n.tran 50u 200u\n.ac lin 2 10 100");
    tolvan::AnalysisOptions options;
    options.check_jacobian = true;
    {
        HostRun run(text, KORVEL_MODULE_PATH, options);
        run.op();
        run.tran();
        run.ac();
        const std::string report = run.check_output.str();
        // One line per instance and analysis.
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 9) << report;
        EXPECT_NE(report.find("jacobian check test.cir:8: .ac at f = 10 Hz: X3: largest relative "
                              "mismatch "),
                  std::string::npos)
            << report;
    }
    for (const char *analysis : {"op", "tran", "ac"}) {
        HostRun run(text, BAD_JACOBIAN_MODULE_PATH, options);
        const std::optional<std::string> mismatch = thrown_message<tolvan::JacobianMismatch>([&] {
            if (analysis == std::string("op")) {
                run.op();
            } else if (analysis == std::string("tran")) {
                run.tran();
            } else {
                run.ac();
            }
        });
        ASSERT_TRUE(mismatch) << analysis << ": the wrong entry passed the check";
        // Every stage's entry is half what it should be: relative mismatch 0.5.
        EXPECT_NE(mismatch->find(": Jacobian location 2 is "), std::string::npos) << *mismatch;
        EXPECT_NE(mismatch->find("(relative mismatch 0.5 > 0.001)"), std::string::npos)
            << *mismatch;
    }
}

// A host operation that names no instance, called outside any call into the
// model, acts on nothing: the host reports it and the run stops.
TEST(HostFaults, OperationWithoutCurrentInstanceStopsTheRun) {
    HostRun run(cascade("DC 1", three_stages, ".op"), KORVEL_MODULE_PATH);
    Solve_State(1, 42.0);
    EXPECT_EQ(run.host.circuit().residuals()[0], 0.0); // written nowhere
    EXPECT_TRUE(throws_message<tolvan::HostFault>(
        [&] { run.op(); }, "tolvan: host fault: Solve_State called with no current instance "
                           "(outside a call into the model)"));
}

// Hosts are per thread: two runs of the real model on two threads at once
// give bitwise the results of the same runs one after the other.
TEST(HostThreads, TwoHostsOnTwoThreadsMatchOneAfterTheOther) {
    const std::string texts[2] = {
        cascade("DC 1 AC 1 STEP 0 1 0", three_stages, ".op\n.tran 50u 2m\n.ac dec 20 1 5k"),
        cascade("DC -3 AC 2 45", {three_stages[1], three_stages[0]},
                ".op\n.tran 20u 1m\n.ac lin 50 10 2k"),
    };
    struct Outcome {
        std::vector<double> op, tran;
        std::vector<std::complex<double>> ac;
        bool operator==(const Outcome &) const = default;
    };
    auto run = [](const std::string &text) {
        HostRun host(text, KORVEL_MODULE_PATH);
        return Outcome{host.op().values, host.tran().values.to_vector(),
                       host.ac().values.to_vector()};
    };
    const Outcome serial[2] = {run(texts[0]), run(texts[1])};
    Outcome parallel[2];
    {
        std::thread first([&] { parallel[0] = run(texts[0]); });
        std::thread second([&] { parallel[1] = run(texts[1]); });
        first.join();
        second.join();
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(serial[i].tran.empty());
        EXPECT_TRUE(parallel[i] == serial[i]) << "run " << i;
    }
    EXPECT_FALSE(serial[0] == serial[1]); // the two runs are different circuits
}

// A point whose value is not a number is an analysis failure naming the
// analysis, the point and the node or instance, never a result.
TEST(HostAnalyses, ValuesThatAreNotNumbersFailTheAnalysis) {
    struct Case {
        const char *name;
        const char *netlist;
        tolvan::AnalysisCard::Kind kind;
        const char *message;
    };
    using Kind = tolvan::AnalysisCard::Kind;
    const Case cases[] = {
        {"pole at z = 1 at f = 1/T",
         "t\nV1 a 0 DC 1 AC 1\nX1 a b KORVEL NUM=1 DEN=1,-1 T=1m\n.ac lin 3 500 1000\n", Kind::Ac,
         "test.cir:4: .ac at f = 1000 Hz: X1: H(z) has a pole on the unit circle at this "
         "frequency"},
        {"pole at z = -1 at the Nyquist frequency",
         "t\nV1 a 0 DC 1 AC 1\nX1 a b KORVEL NUM=1 DEN=1,1 T=1m\n.ac lin 5 100 500\n", Kind::Ac,
         "test.cir:4: .ac at f = 500 Hz: X1: H(z) has a pole on the unit circle at this "
         "frequency"},
        {"the first instance with a pole is named, though an earlier one has none",
         "t\nV1 a 0 DC 1 AC 1\nX1 a b KORVEL NUM=1 DEN=1 T=1m\nX2 b c KORVEL NUM=1 DEN=1,-1 T=2m\n"
         "X3 c d KORVEL NUM=1 DEN=1,-1 T=2m\n.ac lin 3 250 500\n",
         Kind::Ac,
         "test.cir:6: .ac at f = 500 Hz: X2: H(z) has a pole on the unit circle at this "
         "frequency"},
        {"pole at z = 1 far up, where omega*T carries rounding",
         "t\nV1 a 0 DC 1 AC 1\nX1 a b KORVEL NUM=1 DEN=1,-1 T=1m\n.ac lin 2 999500 1000000\n",
         Kind::Ac,
         "test.cir:4: .ac at f = 1000000 Hz: X1: H(z) has a pole on the unit circle at this "
         "frequency"},
        {"a source that overflows",
         "t\nV1 a 0 SIN 1.7e308 1.7e308 1k\nV2 c 0 DC 1\nX1 c b KORVEL NUM=1 DEN=1 T=0.1m\n"
         ".tran 0.1m 1m\n",
         Kind::Tran,
         "test.cir:5: .tran just before t = 0.0001: the value of node a is not finite (inf)"},
        {"a state that overflows",
         "t\nV1 a 0 SIN 0 1.7e308 1k\nX1 a b KORVEL K=4 NUM=1 DEN=1 T=0.1m\n.tran 0.1m 1m\n",
         Kind::Tran,
         "test.cir:4: .tran at t = 0.0001: the Newton update is not finite at X1 (node b; a "
         "value overflows, or the matrix is singular)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(c.netlist, KORVEL_MODULE_PATH);
        EXPECT_TRUE(throws_message<tolvan::AnalysisError>(
            [&] { c.kind == Kind::Ac ? (void)run.ac() : (void)run.tran(); }, c.message));
    }
}

// A pole close to, but not on, the unit circle is a result: a sharp
// resonance is not a pole.
TEST(HostAnalyses, ResonanceNearTheUnitCircleIsAResult) {
    HostRun run("t\nV1 a 0 DC 1 AC 1\nX1 a b KORVEL NUM=1 DEN=1,-0.999999 T=1m\n.ac lin 2 1m 1\n",
                KORVEL_MODULE_PATH);
    const tolvan::AcResult ac = run.ac();
    const double omega_t = 2.0 * M_PI * 1e-3 * 1e-3;
    const double expected =
        std::abs(1.0 / (1.0 - 0.999999 * std::exp(std::complex<double>(0.0, -omega_t))));
    EXPECT_GT(expected, 1e5);
    EXPECT_NEAR(std::abs(ac.values[1]), expected, 1e-9 * expected);
}

// A denominator whose coefficients overflow when summed has a DC gain: its
// sum is computed scaled, and is no pole at z = 1.
TEST(HostAnalyses, DenominatorThatOverflowsWhenSummedHasItsDcGain) {
    HostRun run("t\nV1 a 0 DC 1\nX1 a b KORVEL NUM=1e308 DEN=1e308,1e308 T=1m\n.op\n",
                KORVEL_MODULE_PATH);
    EXPECT_EQ(run.op().values[1], 0.5);
}

// An instance whose input is its own output: its two locations are one
// matrix entry, which the check compares as one.
TEST(HostJacobianCheck, InputThatIsTheInstancesOwnOutputIsOneEntry) {
    const std::string text =
        "t\nX1 a a KORVEL K=0.25 NUM=1 DEN=1,-0.5 T=1m\n.op\n.tran 1m 3m\n.ac lin 2 10 100\n";
    tolvan::AnalysisOptions options;
    options.check_jacobian = true;
    {
        HostRun run(text, KORVEL_MODULE_PATH, options);
        EXPECT_NO_THROW(run.op());
        EXPECT_NO_THROW(run.tran());
        EXPECT_NO_THROW(run.ac());
        EXPECT_NE(run.check_output.str().find(": X1: largest relative mismatch 0 (locations 1, 2)"),
                  std::string::npos)
            << run.check_output.str();
    }

    HostRun bad(text, BAD_JACOBIAN_MODULE_PATH, options);
    EXPECT_TRUE(throws_message<tolvan::JacobianMismatch>(
        [&] { bad.op(); }, "test.cir:2: X1: Jacobian locations 1, 2 (one matrix entry) add up to "
                           "0.75 but its residual's finite difference is 0.5 (relative mismatch "
                           "0.333333 > 0.001)"));
}

// One host keeps only the LU of the kind it last solved: a real solve after
// an AC sweep, and a sweep after it, factorize afresh and agree with hosts
// that ran that analysis alone.
TEST(HostAnalyses, AnalysesInAnyOrderAgreeWithFreshHosts) {
    const std::string text =
        cascade("DC 1 AC 1 STEP 0 1 100u", three_stages, ".op\n.tran 50u 1m\n.ac dec 10 1 4k");
    auto near = [](double a, double b) { return std::abs(a - b) <= 1e-12 * std::abs(b) + 1e-300; };
    const std::vector<double> op = HostRun(text, KORVEL_MODULE_PATH).op().values;
    const std::vector<double> tran = HostRun(text, KORVEL_MODULE_PATH).tran().values.to_vector();
    const std::vector<std::complex<double>> ac =
        HostRun(text, KORVEL_MODULE_PATH).ac().values.to_vector();
    HostRun run(text, KORVEL_MODULE_PATH);
    for (const char *order : {"atoao", "otaat"}) {
        for (const char *step = order; *step != '\0'; ++step) {
            SCOPED_TRACE(std::string(order) + " at " + *step);
            if (*step == 'o') {
                const std::vector<double> got = run.op().values;
                ASSERT_EQ(got.size(), op.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_PRED2(near, got[i], op[i]) << i;
                }
            } else if (*step == 't') {
                const std::vector<double> got = run.tran().values.to_vector();
                ASSERT_EQ(got.size(), tran.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_PRED2(near, got[i], tran[i]) << i;
                }
            } else {
                const std::vector<std::complex<double>> got = run.ac().values.to_vector();
                ASSERT_EQ(got.size(), ac.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_PRED2(near, got[i].real(), ac[i].real()) << i;
                    EXPECT_PRED2(near, got[i].imag(), ac[i].imag()) << i;
                }
            }
        }
    }
}

// Loop-free circuits are solved by substitution in the order their unknowns
// drive each other, circuits with a loop by LU: both against closed forms,
// at DC and in AC, and in one exact update and its confirmation (an update
// in a wrong order still converges, in more iterations). The loop-free
// netlists list their sinks first, so that order is not the order the
// unknowns are numbered in.
TEST(HostAnalyses, CircuitsWithAndWithoutLoopsSolveToTheirClosedForms) {
    const double period = 1e-3, f = 100.0, pi = 3.14159265358979323846;
    // The transfer 1 / (1 - 0.5 z^-1) that every case holds.
    const auto h = [&](double omega) {
        return 1.0 / (1.0 - 0.5 * std::exp(std::complex<double>(0.0, -omega * period)));
    };
    const struct {
        const char *name;
        const char *netlist;
        std::complex<double> (*out)(std::complex<double> h); // out / a, from H
    } cases[] = {
        {"a chain: out = 2 (0.25 H b - b), b = -3 a",
         "E2 out 0 c b 2\nX1 b c KORVEL K=0.25 NUM=1 DEN=1,-0.5 T=1m\nE1 b 0 d 0 3\n"
         "E3 d 0 a 0 -1\n",
         [](std::complex<double> h) { return 6.0 - 1.5 * h; }},
        {"two branches joined: out = 2 a - 3 H a",
         "E3 out 0 p q 1\nE1 p 0 a 0 2\nX1 a q KORVEL K=3 NUM=1 DEN=1,-0.5 T=1m\n",
         [](std::complex<double> h) { return 2.0 - 3.0 * h; }},
        {"a loop: out = 0.5 H (a - 0.5 out)",
         "E1 s 0 a m 1\nX1 s out KORVEL K=0.5 NUM=1 DEN=1,-0.5 T=1m\nE2 m 0 out 0 0.5\n",
         [](std::complex<double> h) { return 0.5 * h / (1.0 + 0.25 * h); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run(std::string("t\nV1 a 0 DC 1 AC 1\n") + c.netlist +
                        ".print out\n.op\n.ac lin 1 100 100\n",
                    KORVEL_MODULE_PATH);
        const double dc = c.out(h(0.0)).real();
        const tolvan::OpResult op = run.op();
        EXPECT_NEAR(op.values[0], dc, 1e-14 * std::abs(dc));
        EXPECT_EQ(op.iterations, 2);
        const tolvan::AcResult ac = run.ac();
        ASSERT_EQ(ac.values.size(), 1u);
        EXPECT_EQ(ac.iterations, std::vector<int>{2});
        const std::complex<double> expected = c.out(h(2.0 * pi * f));
        EXPECT_LE(std::abs(ac.values[0] - expected), 1e-14 * std::abs(expected))
            << ac.values[0] << " vs " << expected;
    }
}

// A zero diagonal in a loop-free circuit (x = 1 * (x - a)) has no solution;
// the message names the node as for a loop through several.
TEST(HostAnalyses, ZeroDiagonalWithoutLoopsNamesItsNode) {
    HostRun run("t\nV1 a 0 DC 1\nE2 y 0 x 0 2\nE1 x 0 x a 1\n.op\n", KORVEL_MODULE_PATH);
    EXPECT_TRUE(throws_message<tolvan::AnalysisError>(
        [&] { run.op(); }, "test.cir:5: .op: the loop through node x has no delay in it and no "
                           "single solution (its gain is 1)"));
}

// AC points solved together give what they give one at a time, bit for bit:
// the values, the iterations, the model's reports and the error that ends
// the sweep, whichever point of a group it strikes. So do points whose
// solutions after a substitution the matrix confirms, against the model's
// evaluation of the residual at every point: a wrong Jacobian still gets
// the iterations it needs. (A model that reports when it evaluates is the
// command line's JobsGiveTheSameOutputForEveryThreadCount.)
TEST(HostAnalyses, PointsSolvedTogetherOrOnThreadsMatchPointsSolvedAlone) {
    const std::string chain = "t\nV1 in 0 DC 0.5 AC 1\n"
                              "X1 in a KORVEL K=1.5 NUM=0.5,1 DEN=1,0.5 T=1m\n"
                              "B1 b 0 V={v(a)^2 + v(a)}\n"
                              "X2 b c KORVEL K=0.8 NUM=0.2 DEN=1,-0.8 T=1m\n"
                              "E1 d 0 c a 2\n.print a b c d\n.op\n";
    // A notch at 250 Hz, where a wrong Jacobian converges at once (the
    // value is 0) and elsewhere does not.
    const std::string notch = "t\nV1 in 0 DC 1 AC 1\nX1 in a KORVEL NUM=1,0,1 DEN=1 T=1m\n"
                              "X2 a b KORVEL K=3 NUM=1 DEN=1,0.5 T=1m\n.ac lin 9 ";
    const struct {
        const char *name;
        std::string netlist;
        const char *module;
        int max_iterations;
        const char *error; // the start of the message that ends the sweep, or null
    } cases[] = {
        {"a chain with elements", chain + ".ac lin 23 1 450\n", KORVEL_MODULE_PATH, 50, nullptr},
        {"a loop, solved by LU",
         "t\nV1 a 0 DC 1 AC 1\nE1 s 0 a m 1\nX1 s out KORVEL K=0.5 NUM=1 DEN=1,-0.5 T=1m\n"
         "E2 m 0 out 0 0.5\nX2 out y KORVEL K=2 NUM=1,1 DEN=1,0.3 T=1m\n.print out y\n"
         ".ac lin 11 1 500\n",
         KORVEL_MODULE_PATH, 50, nullptr},
        {"a wrong Jacobian: iterations that differ from point to point", notch + "50 450\n",
         BAD_JACOBIAN_MODULE_PATH, 50, nullptr},
        {"a point that does not converge after one that does", notch + "250 650\n",
         BAD_JACOBIAN_MODULE_PATH, 0, "test.cir:5: .ac at f = 300 Hz: no convergence after 1 "},
        {"a pole in the middle of a group",
         "t\nV1 in 0 DC 1 AC 1\nX1 in a KORVEL NUM=1 DEN=1,0,1 T=1m\n.ac lin 9 50 450\n",
         KORVEL_MODULE_PATH, 50, "test.cir:4: .ac at f = 250 Hz: X1: H(z) has a pole"},
        {"a zero diagonal that only LU finds singular",
         "t\nV1 a 0 DC 1 AC 1\nX1 a b KORVEL NUM=1 DEN=1 T=1m\nE1 x 0 x b 1\n.ac lin 5 1 10\n",
         KORVEL_MODULE_PATH, 50, "test.cir:5: .ac at f = 1 Hz: the loop through node x"},
        {"an update that overflows",
         "t\nV1 a 0 DC 1 AC 1\nX1 a b KORVEL K=1e200 NUM=1 DEN=1 T=1m\n"
         "X2 b c KORVEL K=1e200 NUM=1 DEN=1 T=1m\n.ac lin 5 1 10\n",
         KORVEL_MODULE_PATH, 50, "test.cir:5: .ac at f = 1 Hz: the Newton update is not finite"},
    };
    // Values compared bit for bit: -0 is not 0, and a NaN is itself.
    const auto bits = [](const std::vector<double> &values) {
        std::vector<std::uint64_t> b;
        for (double v : values) {
            b.push_back(std::bit_cast<std::uint64_t>(v));
        }
        return b;
    };
    struct Outcome {
        std::vector<double> parts; // every value's real and imaginary parts
        std::vector<int> iterations;
        std::string diagnostics, error;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With no limit given, the first point's iterations, which a later
        // point needs more than: found with the points one at a time.
        int max_iterations = c.max_iterations;
        if (max_iterations == 0) {
            tolvan::AnalysisOptions options;
            HostRun run(c.netlist, c.module, options);
            const std::vector<int> counts = run.ac().iterations;
            max_iterations = counts.front();
            ASSERT_LT(max_iterations, *std::max_element(counts.begin(), counts.end()));
        }
        // One thread, points one at a time, each confirmed by the model
        // (the reference), then by default, and several together; then
        // three threads, whose other hosts copy the first one's circuit, or
        // elaborate it again where a record keeps them from copying it.
        const struct {
            unsigned lanes, jobs;
            bool uncopyable, every = false;
        } runs[] = {{1, 1, false, true}, {1, 1, false}, {3, 1, false},
                    {8, 1, false},       {3, 3, false}, {3, 3, true}};
        std::vector<Outcome> outcomes;
        for (const auto &r : runs) {
            SCOPED_TRACE("lanes " + std::to_string(r.lanes) + ", jobs " + std::to_string(r.jobs) +
                         (r.uncopyable ? ", uncopyable" : "") + (r.every ? ", every point" : ""));
            tolvan::AnalysisOptions options;
            options.lanes = r.lanes;
            options.confirm_every_point = r.every;
            options.solver.max_iterations = max_iterations;
            HostRun run(c.netlist, c.module, options);
            std::atomic<int> elaborated{0};
            options.jobs = r.jobs;
            options.check_out = &run.check_output;
            options.make_host = [&run, &elaborated](std::ostream &reports) {
                ++elaborated;
                auto other = std::make_unique<tolvan::Host>(
                    run.netlist, tolvan::read_binding(run.model.binding(), "module"), nullptr,
                    reports);
                other->elaborate();
                return other;
            };
            run.analyses = std::make_unique<tolvan::Analyses>(run.host, options);
            // The first instance reads its gain through a table of the
            // test's own: the model sees the same gain, the host cannot
            // copy the record.
            tolvan::Instance &first = *run.host.circuit().begin();
            generic_record *gains[] = {first.record.generics[0]};
            if (r.uncopyable) {
                first.record.generics = gains;
            }
            Outcome outcome;
            tolvan::AcResult ac;
            try {
                if (!run.netlist.analyses.empty() &&
                    run.netlist.analyses.front().kind == tolvan::AnalysisCard::Kind::Op) {
                    run.op();
                }
                ac = run.ac();
            } catch (const tolvan::AnalysisError &error) {
                outcome.error = error.what();
            }
            for (std::size_t i = 0; i < ac.values.size(); ++i) {
                outcome.parts.push_back(ac.values[i].real());
                outcome.parts.push_back(ac.values[i].imag());
            }
            outcome.iterations = ac.iterations;
            outcome.diagnostics = run.diagnostics.str();
            outcomes.push_back(outcome);
            EXPECT_EQ(elaborated > 0, r.uncopyable);
        }
        if (c.error != nullptr) {
            EXPECT_EQ(outcomes[0].error.rfind(c.error, 0), 0u) << outcomes[0].error;
        } else {
            EXPECT_EQ(outcomes[0].error, "");
            EXPECT_FALSE(outcomes[0].parts.empty());
        }
        for (std::size_t j = 1; j < outcomes.size(); ++j) {
            EXPECT_EQ(outcomes[j].error, outcomes[0].error);
            EXPECT_EQ(outcomes[j].iterations, outcomes[0].iterations);
            EXPECT_EQ(outcomes[j].diagnostics, outcomes[0].diagnostics);
            EXPECT_EQ(bits(outcomes[j].parts), bits(outcomes[0].parts));
        }
    }
}
