// The waveforms' values against their closed forms, with the defaults a
// transient gives them (ngspice's: a zero edge, width, period or frequency
// takes the transient's value as one left out does).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/text/waveform.h"

namespace {

using Kind = tolvan::Waveform::Kind;

const double pi = 3.14159265358979323846264338327950288;
const double nan = std::nan("");

TEST(Waveform, ValuesWithTheTransientsDefaults) {
    const struct Case {
        std::string name;
        Kind kind;
        std::vector<double> args;
        double tstep, tstop, t, expected;
    } cases[] = {
        // SIN with a phase holds vo + va sin(phase) before td.
        {"sin before td", Kind::Sin, {1, 2, 1e3, 1e-3, 0, 30}, 1e-4, 2e-3, 0.5e-3, 2.0},
        {"sin after td",
         Kind::Sin,
         {1, 2, 1e3, 1e-3, 0, 30},
         1e-4,
         2e-3,
         1.2e-3,
         1 + 2 * std::sin(2 * pi * 1e3 * 0.2e-3 + pi / 6)},
        {"sin damped",
         Kind::Sin,
         {0, 1, 1e3, 0, 100, 0},
         1e-4,
         2e-3,
         0.25e-3,
         std::exp(-0.25e-3 * 100)},
        // A zero frequency, or none, is 1/tstop (500 Hz here).
        {"sin freq 0",
         Kind::Sin,
         {1, 2, 0, 1e-3, 0, 30},
         1e-4,
         2e-3,
         1.5e-3,
         1 + 2 * std::sin(2 * pi * 500 * 0.5e-3 + pi / 6)},
        {"sin freq left out", Kind::Sin, {0, 1}, 1e-4, 4e-3, 1e-3, 1.0},
        // A zero edge takes tstep; a zero width or period tstop.
        {"pulse tr 0", Kind::Pulse, {0, 1, 0.2e-3, 0, 0, 0, 0}, 1e-4, 2e-3, 0.26e-3, 0.6},
        {"pulse pw 0", Kind::Pulse, {0, 1, 0.2e-3, 0, 0, 0, 0}, 1e-4, 2e-3, 1.9e-3, 1.0},
        {"pulse tf 0", Kind::Pulse, {0, 1, 0.2e-3, 0, 0, 0.3e-3, 0}, 1e-4, 2e-3, 0.64e-3, 0.6},
        {"pulse after fall", Kind::Pulse, {0, 1, 0.2e-3, 0, 0, 0.3e-3, 0}, 1e-4, 2e-3, 0.8e-3, 0.0},
        {"pulse tr left out", Kind::Pulse, {0, 1}, 1e-4, 2e-3, 0.25e-4, 0.25},
        {"pulse given", Kind::Pulse, {0, 4, 0, 1e-4, 1e-4, 2e-4, 1e-3}, 1e-5, 2e-3, 1.35e-3, 2.0},
        {"pulse nan is left out", Kind::Pulse, {0, 1, 0, nan}, 1e-4, 2e-3, 0.5e-4, 0.5},
        // EXP: td1, tau1 and tau2 0 or left out take tstep, td2 td1 + tstep;
        // SFFM: fc and fs 1/tstop. The values are ngspice 39's.
        {"exp given",
         Kind::Exp,
         {0, 1, 0.2e-3, 0.3e-3, 1e-3, 0.5e-3},
         1e-4,
         2e-3,
         1.3712e-3,
         (1 - std::exp(-1.1712 / 0.3)) - (1 - std::exp(-0.3712 / 0.5))},
        {"exp zeros",
         Kind::Exp,
         {0, 1, 0.2e-3, 0, 0, 0},
         1e-4,
         2e-3,
         0.0004112,
         0.2079047690168906},
        {"exp left out", Kind::Exp, {0, 1}, 1e-4, 2e-3, 0.00017120000000000001, 0.50933810830076},
        {"exp td1 0",
         Kind::Exp,
         {0, 1, 0, 0.3e-3},
         1e-4,
         2e-3,
         0.00029120000000000003,
         -0.1269804335613678},
        {"sffm at 0", Kind::Sffm, {1, 2, 1e3, 0.5, 500, 30, 60}, 1e-4, 2e-3, 0.0, 2.63448696725709},
        {"sffm zeros",
         Kind::Sffm,
         {1, 2, 0, 0.5, 0},
         1e-4,
         2e-3,
         0.00017120000000000001,
         2.4263007160170194},
        {"sffm left out", Kind::Sffm, {1, 2}, 1e-4, 2e-3, 0.0004912, 2.9992357465137562},
    };
    for (const Case &c : cases) {
        const tolvan::Waveform w = tolvan::Waveform{c.kind, c.args}.resolved(c.tstep, c.tstop);
        EXPECT_NEAR(w.at(c.t, 1e-9 * c.tstep), c.expected, 1e-14) << c.name;
    }
}

// PWL's r= and td= (ngspice 39's values for the same cards), and the jumps
// where the value from the left differs from the value at a time: a vertical
// segment, the start of a repeat, a STEP.
TEST(Waveform, JumpsRepeatsAndDelays) {
    const struct Case {
        std::string name;
        Kind kind;
        std::vector<double> args;
        double repeat, delay, t, at, before;
    } cases[] = {
        {"vertical", Kind::Pwl, {0, 0, 1e-3, 0, 1e-3, 1, 2e-3, 1}, nan, 0, 1e-3, 1, 0},
        {"vertical, off by rounding",
         Kind::Pwl,
         {0, 0, 1e-3, 0, 1e-3, 1, 2e-3, 1},
         nan,
         0,
         0.99999999999999e-3,
         1,
         0},
        {"sloped corner", Kind::Pwl, {0, 0, 1e-3, 1, 2e-3, 0}, nan, 0, 1e-3, 1, 1},
        {"repeat, inside",
         Kind::Pwl,
         {0.5e-3, 2, 1e-3, 1, 2e-3, 3},
         0.5e-3,
         0,
         2.54e-3,
         1.08,
         1.08},
        {"repeat, second",
         Kind::Pwl,
         {0.5e-3, 2, 1e-3, 1, 2e-3, 3},
         0.5e-3,
         0,
         3.62e-3,
         1.76,
         1.76},
        {"repeat starts", Kind::Pwl, {0.5e-3, 2, 1e-3, 1, 2e-3, 3}, 0.5e-3, 0, 2e-3, 2, 3},
        {"repeat starts again", Kind::Pwl, {0.5e-3, 2, 1e-3, 1, 2e-3, 3}, 0.5e-3, 0, 3.5e-3, 2, 3},
        {"repeat from 0, delayed", Kind::Pwl, {0, 0, 1e-3, 1, 2e-3, 0}, 0, 0.5e-3, 3.5e-3, 1, 1},
        {"before the delay", Kind::Pwl, {0, 0, 1e-3, 1, 2e-3, 0}, 0, 0.5e-3, 0.4e-3, 0, 0},
        {"delayed", Kind::Pwl, {0.5e-3, 2, 1e-3, 1, 2e-3, 0}, nan, 1e-3, 2.5e-3, 0.5, 0.5},
        {"after the last", Kind::Pwl, {0.5e-3, 2, 1e-3, 1, 2e-3, 0}, nan, 1e-3, 5e-3, 0, 0},
        {"step", Kind::Step, {0, 1, 1.5e-3}, nan, 0, 1.5e-3, 1, 0},
        {"step, off by rounding", Kind::Step, {0, 1, 1.5e-3}, nan, 0, 0.0014999999999999998, 1, 0},
        {"sin", Kind::Sin, {0, 1, 1e3, 1e-3, 0, 90}, nan, 0, 1e-3, 1, 1},
    };
    for (const Case &c : cases) {
        tolvan::Waveform w{c.kind, c.args};
        w.repeat = c.repeat;
        w.delay = c.delay;
        w = w.resolved(1e-4, 6e-3);
        EXPECT_NEAR(w.at(c.t, 1e-13), c.at, 1e-12) << c.name;
        EXPECT_NEAR(w.before(c.t, 1e-13), c.before, 1e-12) << c.name;
    }
}

TEST(Waveform, RepeatingPwlCornersAreEachRepeatsPoints) {
    tolvan::Waveform w{Kind::Pwl, {0, 0, 1e-3, 1, 2e-3, 0}};
    w.repeat = 1e-3;
    w.delay = 0.5e-3;
    const std::vector<double> corners = w.corners(4.6e-3);
    const std::vector<double> expected = {0.5e-3, 1.5e-3, 2.5e-3, 3.5e-3, 4.5e-3};
    ASSERT_EQ(corners.size(), expected.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        EXPECT_NEAR(corners[i], expected[i], 1e-18) << i;
    }
    EXPECT_GE(w.corner_count(4.6e-3), static_cast<double>(corners.size()));
    // A repeat far shorter than tstop is counted up to the cap, past the
    // transient's limit of 20,000,000 time points, so that the transient
    // refuses it rather than dropping its later periods.
    tolvan::Waveform fast{Kind::Pwl, {0, 0, 1e-12, 1, 2e-12, 0}};
    fast.repeat = 0;
    EXPECT_GT(fast.corner_count(1.0), 2e7);
    EXPECT_LE(fast.corner_count(1.0), 3.0 + 3.0 * 2e7);
}

TEST(Waveform, InitialValueIsTheValueBeforeTheStart) {
    const struct Case {
        Kind kind;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {Kind::Sin, {1, 2, 1e3, 1e-3, 0, 30}, 2.0},
        {Kind::Sin, {1, 2, 1e3, 0, 0, -90}, -1.0},
        {Kind::Sin, {0.5, 2}, 0.5},
        {Kind::Pulse, {-1, 1}, -1.0},
        {Kind::Step, {3, 1, 0}, 3.0},
        {Kind::Pwl, {0, 7, 1, 0}, 7.0},
        {Kind::Exp, {0.5, 1}, 0.5},
        {Kind::Sffm, {1, 2, 1e3, 0.5, 500, 30, 60}, 2.63448696725709},
    };
    for (const Case &c : cases) {
        const tolvan::Waveform w{c.kind, c.args};
        EXPECT_NEAR(w.initial(), c.expected, 1e-15) << static_cast<int>(c.kind);
        EXPECT_NEAR(w.resolved(1e-4, 1e-3).initial(), c.expected, 1e-15)
            << static_cast<int>(c.kind);
    }
}

} // namespace
