// An AC sweep through the cluster's schedule (ac_schedule.h), here a
// cluster of this process alone: the run layer's seam into the analysis
// gives what the analysis's own threads give, bit for bit, with one thread
// or several, and ends at the same point with the same error.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run/ac_schedule.h"
#include "host/run/cluster.h"
#include "host/text/errors.h"
#include "tests/support/host_fixture.h"

using tolvan_test::HostRun;

namespace {

struct Outcome {
    std::vector<std::uint64_t> bits; // every value's real and imaginary parts
    std::vector<double> frequencies;
    std::vector<int> iterations;
    std::string diagnostics, error;
};

// The netlist's AC sweep on `jobs` threads, through `schedule` (null: the
// analysis's own).
Outcome sweep(const std::string &netlist, unsigned jobs, tolvan::AcSchedule *schedule) {
    HostRun run(netlist, KORVEL_MODULE_PATH);
    tolvan::AnalysisOptions options;
    options.jobs = jobs;
    options.lanes = jobs > 1 ? 4 : 1;
    options.check_out = &run.check_output;
    options.ac_schedule = schedule;
    options.make_host = [&run](std::ostream &reports) {
        auto other = std::make_unique<tolvan::Host>(
            run.netlist, tolvan::read_binding(run.model.binding(), "module"), nullptr, reports);
        other->elaborate();
        return other;
    };
    run.analyses = std::make_unique<tolvan::Analyses>(run.host, options);
    Outcome outcome;
    try {
        const tolvan::AcResult ac = run.ac();
        for (std::size_t i = 0; i < ac.values.size(); ++i) {
            outcome.bits.push_back(std::bit_cast<std::uint64_t>(ac.values[i].real()));
            outcome.bits.push_back(std::bit_cast<std::uint64_t>(ac.values[i].imag()));
        }
        outcome.frequencies = ac.frequencies.to_vector();
        outcome.iterations = ac.iterations;
    } catch (const tolvan::AnalysisError &error) {
        outcome.error = error.what();
    }
    outcome.diagnostics = run.diagnostics.str();
    return outcome;
}

} // namespace

TEST(ClusterAcSchedule, OneRankGivesWhatTheAnalysisThreadsGive) {
    int argc = 1;
    char name[] = "host_tests";
    char *args[] = {name, nullptr};
    char **argv = args;
    const tolvan::Cluster cluster(argc, argv);
    ASSERT_EQ(cluster.size(), 1) << "run outside an MPI launch";
    const struct {
        const char *name;
        std::string netlist;
        const char *error; // the start of the message that ends the sweep, or null
    } cases[] = {
        {"a cascade above its Nyquist frequency",
         "t\nV1 in 0 DC 1 AC 1\nX1 in a KORVEL NUM=0.5,1 DEN=1,0.5 T=1m\n"
         "X2 a out KORVEL K=2 NUM=0.2 DEN=1,-0.8 T=1m\n.print out a\n.ac lin 37 1 700\n",
         nullptr},
        {"a pole in the middle of the sweep",
         "t\nV1 in 0 DC 1 AC 1\nX1 in a KORVEL NUM=1 DEN=1,0,1 T=1m\n.ac lin 41 50 450\n",
         "test.cir:4: .ac at f = 250 Hz: X1: H(z) has a pole"},
        // The error comes before the sweep starts: at its operating point.
        {"no operating point to linearise at",
         "t\nV1 in 0 DC 1 AC 1\nX1 in a KORVEL NUM=1 DEN=1,-1 T=1m\nB1 b 0 V={v(a)^2}\n"
         ".ac lin 5 1 10\n",
         "test.cir:3: X1: H(z) has a pole at z = 1 and no loop closes it, so .ac has no DC "
         "operating point (line 5)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned jobs : {1u, 3u}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            const Outcome local = sweep(c.netlist, jobs, nullptr);
            tolvan::ClusterAcSchedule schedule(cluster, jobs);
            const Outcome shared = sweep(c.netlist, jobs, &schedule);
            if (c.error != nullptr) {
                EXPECT_EQ(local.error.rfind(c.error, 0), 0u) << local.error;
            } else {
                EXPECT_EQ(local.error, "");
            }
            EXPECT_EQ(shared.error, local.error);
            EXPECT_EQ(shared.bits, local.bits);
            EXPECT_EQ(shared.frequencies, local.frequencies);
            EXPECT_EQ(shared.iterations, local.iterations);
            EXPECT_EQ(shared.diagnostics, local.diagnostics);
        }
    }
}
