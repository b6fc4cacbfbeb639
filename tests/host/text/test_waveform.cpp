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
    };
    for (const Case &c : cases) {
        const tolvan::Waveform w = tolvan::Waveform{c.kind, c.args}.resolved(c.tstep, c.tstop);
        EXPECT_NEAR(w.at(c.t, 1e-9 * c.tstep), c.expected, 1e-14) << c.name;
    }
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
    };
    for (const Case &c : cases) {
        const tolvan::Waveform w{c.kind, c.args};
        EXPECT_NEAR(w.initial(), c.expected, 1e-15) << static_cast<int>(c.kind);
        EXPECT_NEAR(w.resolved(1e-4, 1e-3).initial(), c.expected, 1e-15)
            << static_cast<int>(c.kind);
    }
}

} // namespace
