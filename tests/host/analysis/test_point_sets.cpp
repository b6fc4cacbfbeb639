// The analyses' point sets: .ac's frequencies (the counts and ends ngspice
// 39 gives for the same cards) and the transient's time points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/analysis/analyses.h"

namespace {

using Sweep = tolvan::AnalysisCard::Sweep;

TEST(PointSets, AcFrequencies) {
    const struct Case {
        std::string name;
        Sweep sweep;
        int points;
        double fstart, fstop;
        std::size_t count;
        double second, last; // second is NaN for a single point
    } cases[] = {
        // dec: equal ratios that end at fstop, whole 1/points of a decade.
        {"dec 10 1 1500", Sweep::Dec, 10, 1, 1500, 32, 1.2660607838224778, 1500},
        {"dec 10 1 1990", Sweep::Dec, 10, 1, 1990, 33, 1.267912135606898, 1990},
        {"dec 10 1 1000", Sweep::Dec, 10, 1, 1000, 31, 1.2589254117941673, 1000},
        {"dec 3 1 1000", Sweep::Dec, 3, 1, 1000, 10, 2.154434690031884, 1000},
        {"dec 2 2 1000", Sweep::Dec, 2, 2, 1000, 6, 6.931448431551464, 1000},
        // Less than one step in the span: fstart and fstop.
        {"dec 10 1 1.3", Sweep::Dec, 10, 1, 1.3, 2, 1.3, 1.3},
        {"dec 10 1 1.1", Sweep::Dec, 10, 1, 1.1, 2, 1.1, 1.1},
        // oct: whole steps of 2^(1/points) from fstart, the last at or below
        // fstop.
        {"oct 2 1 10", Sweep::Oct, 2, 1, 10, 7, std::sqrt(2.0), 8},
        {"oct 2 1 8", Sweep::Oct, 2, 1, 8, 7, std::sqrt(2.0), 8},
        {"lin 5 1 2", Sweep::Lin, 5, 1, 2, 5, 1.25, 2},
        {"lin 4 0 3", Sweep::Lin, 4, 0, 3, 4, 1, 3},
        {"lin 1 1 2", Sweep::Lin, 1, 1, 2, 1, std::nan(""), 1},
    };
    for (const Case &c : cases) {
        tolvan::AnalysisCard card;
        card.kind = tolvan::AnalysisCard::Kind::Ac;
        card.sweep = c.sweep;
        card.decade = c.sweep == Sweep::Dec;
        card.points = c.points;
        card.fstart = c.fstart;
        card.fstop = c.fstop;
        const std::vector<double> f = tolvan::frequencies(card);
        ASSERT_EQ(f.size(), c.count) << c.name;
        EXPECT_EQ(f.front(), c.fstart) << c.name;
        if (f.size() > 1) {
            EXPECT_NEAR(f[1], c.second, 1e-12 * c.second) << c.name;
        }
        EXPECT_NEAR(f.back(), c.last, 1e-12 * c.last) << c.name;
        for (std::size_t i = 1; i < f.size(); ++i) {
            EXPECT_LT(f[i - 1], f[i]) << c.name << " at " << i;
        }
    }
}

TEST(PointSets, TstopIsATimePoint) {
    const struct Case {
        double tstep, tstop;
        std::vector<double> periods;
        std::vector<double> expected;
    } cases[] = {
        {0.3e-3, 1e-3, {}, {0, 0.3e-3, 0.6e-3, 0.9e-3, 1e-3}},
        {0.25e-3, 1e-3, {}, {0, 0.25e-3, 0.5e-3, 0.75e-3, 1e-3}},
        // tstop on a transfer's instants but not on tstep's, and tstop
        // within rounding of a multiple (3 * 0.1 is 0.30000000000000004):
        // one point, the earlier.
        {0.4e-3, 1e-3, {0.5e-3}, {0, 0.4e-3, 0.5e-3, 0.8e-3, 1e-3}},
        {0.1, 0.3, {}, {0, 0.1, 0.2, 0.3}},
    };
    for (const Case &c : cases) {
        const std::vector<double> t = tolvan::time_points(c.tstep, c.tstop, c.periods, {});
        ASSERT_EQ(t.size(), c.expected.size()) << c.tstep << " " << c.tstop;
        for (std::size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(t[i], c.expected[i]) << c.tstep << " " << c.tstop << " at " << i;
        }
    }
}

} // namespace
