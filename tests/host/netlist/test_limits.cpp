// The host's limits on what an input may ask for: each is refused, with its
// message, before the memory it would take is spent (the process's peak
// resident size grows by little), and counted right where the count itself
// could overflow or count one instant twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/analysis/analyses.h"
#include "host/netlist/model_descriptor.h"
#include "host/netlist/netlist.h"
#include "host/netlist/steps.h"
#include "host/text/errors.h"
#include "host/text/waveform.h"
#include "tests/support/expect_error.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using tolvan_test::throws_message;

// The process's peak resident size (VmHWM), in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Growth of the peak that a refusal may cost (each test is a process of its
// own under CTest, so the peak before it is the test's own): far below what the refused
// input would have taken (gigabytes), above a parse's own needs.
const long refusal_kib = 64 * 1024;

// `action` throws an InputError with `message`, and the peak resident size
// grows by less than refusal_kib meanwhile.
template <class Action>
void expect_refused_early(Action action, const std::string &message, const std::string &what) {
    const long before = peak_kib();
    ASSERT_GT(before, 0);
    EXPECT_TRUE(throws_message<tolvan::InputError>(action, message)) << what;
    EXPECT_LT(peak_kib() - before, refusal_kib) << what;
}

const std::string circuit = "limits\nV1 in 0 DC 1\n.param k=1\n"
                            "X1 in out KORVEL K={k} NUM=1 DEN=1 T=1m\n";

tolvan::Netlist parse(const std::string &cards) {
    return tolvan::parse_netlist(circuit + cards + ".op\n", "t.cir");
}

std::vector<double> values(const tolvan::Netlist &n) {
    std::vector<double> v;
    for (const tolvan::StepPoint &p : tolvan::step_points(n)) {
        v.push_back(p.at(0).second);
    }
    return v;
}

TEST(Limits, StepsTimesMonteCarloRunsAreCheckedBeforeAnyStepIsMade) {
    const struct {
        const char *cards;
        const char *message;
    } cases[] = {
        {".step k 1 100000 1\n.mc 100000\n",
         "t.cir:6: .mc: 100000 runs of 100000 .step points are more than 100000 steps, the most "
         "this host runs"},
        {".mc 1001\n.step k 1 100 1\n",
         "t.cir:5: .mc: 1001 runs of 100 .step points are more than 100000 steps, the most this "
         "host runs"},
    };
    for (const auto &c : cases) {
        const tolvan::Netlist n = parse(c.cards);
        expect_refused_early([&] { tolvan::step_points(n); }, c.message, c.cards);
    }
    // At the limit: 1000 points for each of 100 runs.
    EXPECT_EQ(tolvan::step_points(parse(".step k 1 1000 1\n.mc 100\n")).size(), 1000u);
}

TEST(Limits, LinCountsWhoseSpanOverflowsAreTakenFromTheQuotients) {
    const struct {
        const char *card;
        std::vector<double> values;
    } cases[] = {
        {".step k -1e308 1e308 1e308\n", {-1e308, 0.0, 1e308}},
        {".step k 1.7e308 -1.7e308 -1.7e308\n", {1.7e308, 0.0, -1.7e308}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(values(parse(c.card)), c.values) << c.card;
    }
    expect_refused_early([&] { tolvan::step_points(parse(".step k -1e308 1e308 1e303\n")); },
                         "t.cir:5: .step: more than 100000 values, the most this host runs",
                         "2e5 spans");
}

TEST(Limits, TimePointsCountCoincidingInstantsOnce) {
    // tstep 1 and a transfer's T = 1 over 1.1e7: every sampling instant is a
    // multiple of tstep, 1.1e7 + 1 points in all.
    const std::vector<double> once = tolvan::time_points(1.0, 1.1e7, {1.0});
    ASSERT_EQ(once.size(), 11000001u);
    EXPECT_EQ(once.front(), 0.0);
    EXPECT_EQ(once[5000000], 5e6);
    EXPECT_EQ(once.back(), 1.1e7);
    // Corners on the instants add nothing; one between them does.
    EXPECT_EQ(tolvan::time_points(1.0, 10.0, {1.0}, {0.0, 3.0, 3.0, 10.0}).size(), 11u);
    EXPECT_EQ(tolvan::time_points(1.0, 10.0, {2.0}, {2.5}, 0.5),
              (std::vector<double>{0,   0.5, 1,   1.5, 2,   2.5, 3,   3.5, 4,   4.5, 5,
                                   5.5, 6,   6.5, 7,   7.5, 8,   8.5, 9,   9.5, 10}));
}

TEST(Limits, TimePointsPastTheLimitAreRefusedBeforeTheyAreMade) {
    const char *small =
        ".tran: more than 20000000 time points (tstep or a period T is too small for tstop)";
    const struct {
        double tstep, tstop;
        std::vector<double> periods, corners;
        const char *message;
    } cases[] = {
        {1.0, 2e7, {}, {}, small}, // 2e7 + 1 multiples of tstep
        {1e-12, 1.0, {}, {}, small},
        {1.0, 1e7, {0.25}, {}, small},
        // 1.5e7 + 1 multiples of 1 and 1e7 + 1 of 1.5, 5e6 + 1 of them shared.
        {1.0, 1.5e7, {1.5}, {}, small},
        {1.0,
         10.0,
         {},
         std::vector<double>(20000001, 0.5),
         ".tran: more than 20000000 time points (the waveforms' corners)"},
    };
    for (const auto &c : cases) {
        expect_refused_early([&] { tolvan::time_points(c.tstep, c.tstop, c.periods, c.corners); },
                             c.message, std::to_string(c.tstep) + " " + std::to_string(c.tstop));
    }
    // Up to 1.5e7 - 1: 1.5e7 multiples of 1 and 1e7 of 1.5, 5e6 shared: the limit.
    EXPECT_EQ(tolvan::time_points(1.0, 1.5e7 - 1.0, {1.5}).size(), 20000000u);
}

TEST(Limits, CornerCountsBoundTheCornersWithoutMakingThem) {
    using Kind = tolvan::Waveform::Kind;
    const struct {
        Kind kind;
        std::vector<double> args;
        double tstop, count;
    } cases[] = {
        {Kind::Pulse, {0, 1, 0, 0.01, 0.01, 0.01, 0.25}, 10, 4.0 * 41},
        // Far more periods than one source may give: counted up to the cap,
        // past the transient's limit of time points, and not made.
        {Kind::Pulse, {0, 1, 0, 1e-12, 1e-12, 1e-12, 4e-12}, 1e-3, 8e7},
        {Kind::Pulse, {0, 1, 2, 0.1, 0.1, 0.1, 1}, 1, 0}, // starts after tstop
        {Kind::Pulse, {0, 1, 0, 0.1, 0.1, 0.1, 0}, 1, 8}, // per 0 is tstop: one more at tstop
        {Kind::Pulse, {0, 1, 0, 0.1, 0.1, 0.1, 1e-300}, 1e300, 8e7}, // quotient past any integer
        {Kind::Pwl, {0, 0, 1, 1, 2, 0}, 5, 3},
        {Kind::Step, {0, 1, 0.5}, 1, 1},
    };
    for (const auto &c : cases) {
        const tolvan::Waveform w = tolvan::Waveform{c.kind, c.args}.resolved(1e-12, c.tstop);
        EXPECT_EQ(w.corner_count(c.tstop), c.count) << c.tstop;
        if (c.count <= 4e6) {
            EXPECT_GE(w.corner_count(c.tstop), static_cast<double>(w.corners(c.tstop).size()))
                << c.tstop;
        }
    }
}

TEST(Limits, DescriptorsOutOfRangeOrTooLargeAreDescriptorErrors) {
    EXPECT_TRUE(throws_message<tolvan::InputError>(
        [] {
            tolvan::parse_descriptor(
                R"({"model": "KORVEL", "generics": [{"name": "K", "default": 1e400}]})", "KORVEL",
                "tolvan: library K.so: K.json");
        },
        "tolvan: library K.so: K.json: number 1e400 is beyond the range of a double"));
    const fs::path folder = scratch_path("limits_descriptor");
    fs::create_directories(folder);
    const fs::path big = folder / "KORVEL.json";
    // Sparse: 3 GiB on no disk space. One byte past 1 MiB is refused the same way.
    for (const std::uintmax_t size : {std::uintmax_t{3} << 30, std::uintmax_t{1048577}}) {
        { std::ofstream(big, std::ios::binary | std::ios::trunc); }
        fs::resize_file(big, size);
        expect_refused_early(
            [&] { tolvan::read_descriptor(big.string(), "KORVEL", "library K.so"); },
            "tolvan: library K.so: the model descriptor " + big.string() + " is " +
                std::to_string(size) + " bytes, more than 1048576 (the most this host reads)",
            std::to_string(size));
    }
    // At the limit it is read, and judged as JSON.
    fs::resize_file(big, 1048576);
    EXPECT_TRUE(throws_message<tolvan::InputError>(
        [&] { tolvan::read_descriptor(big.string(), "KORVEL", "library K.so"); },
        "tolvan: library K.so: " + big.string() + ": not JSON: ", tolvan_test::Match::Start));
    fs::remove_all(folder);
}

} // namespace
