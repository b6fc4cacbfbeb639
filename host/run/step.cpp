#include "host/run/step.h"

#include <functional>

#include "host/analysis/analyses.h"
#include "host/circuit/model_calls.h"
#include "host/os/system.h"
#include "host/run/ac_schedule.h"
#include "host/run/cluster.h"
#include "host/run/rank_exchange.h"
#include "host/run/step_measures.h"
#include "host/text/errors.h"

namespace tolvan {

namespace {

// AC points that a host solves together when it is one of several threads
// (AnalysisOptions::lanes): measured with 15 threads at 100,000 instances,
// 4 are as fast as 8 with 30 % less memory and chunks half as long to wait
// for at the end; 2 and 1 are slower.
const unsigned ac_points_together = 4;

// A step's elaborated host and its analyses, and where they report.
struct StepHost {
    const Netlist &netlist;
    std::ostream &out, &diagnostics;
    std::vector<ModelEntries> entries;
    std::unique_ptr<Host> host;
    std::unique_ptr<Analyses> analyses;
};

AnalysisOptions analysis_options(StepHost &step, const RunOptions &options, bool progress,
                                 unsigned jobs, AcSchedule *schedule) {
    const Netlist &netlist = step.netlist;
    AnalysisOptions analysis_options;
    analysis_options.check_jacobian = options.check_jacobian;
    analysis_options.solver.reltol = netlist.options.reltol;
    analysis_options.solver.abstol = netlist.options.abstol;
    analysis_options.solver.max_iterations = netlist.options.itl;
    analysis_options.check_out = &step.out;
    analysis_options.progress = progress ? &step.diagnostics : nullptr;
    // The trace shows one host's calls in order: with it, one thread.
    analysis_options.jobs = options.trace ? 1 : jobs;
    // With several threads, each host solves a few AC points at a
    // time: the threads share the memory bus, and the instances'
    // records are then read once for all of them. One thread alone
    // is as fast one point at a time, with less memory.
    analysis_options.lanes = analysis_options.jobs > 1 ? ac_points_together : 1;
    analysis_options.make_host = [&netlist, &entries = step.entries](std::ostream &reports) {
        auto other = std::make_unique<Host>(netlist, entries, nullptr, reports);
        other->elaborate();
        return other;
    };
    analysis_options.ac_schedule = schedule;
    return analysis_options;
}

// Binds the netlist to its models' entries and elaborates its host.
void elaborate(StepHost &step, const RunOptions &options, ModuleSet &modules,
               const AnalysisOptions &analysis) {
    step.entries = modules.entries(step.netlist);
    step.host = std::make_unique<Host>(step.netlist, step.entries,
                                       options.trace ? &step.out : nullptr, step.diagnostics);
    step.host->elaborate();
    step.analyses = std::make_unique<Analyses>(*step.host, analysis);
}

// One analysis into the step's results, its table printed when `table`.
void run_analysis(StepHost &step, const AnalysisCard &card, Results &results, bool table) {
    const Host::ReportTally tally(*step.host);
    switch (card.kind) {
    case AnalysisCard::Kind::Op:
        results.op = step.analyses->op(card);
        if (table) {
            write_table(op_sheet(*results.op), step.out);
        }
        break;
    case AnalysisCard::Kind::Dc:
        results.dc = step.analyses->dc(card);
        if (table) {
            write_table(dc_sheet(*results.dc), step.out);
        }
        break;
    case AnalysisCard::Kind::Tran:
        results.tran = step.analyses->tran(card);
        if (table) {
            write_table(tran_sheet(*results.tran), step.out);
        }
        break;
    case AnalysisCard::Kind::Ac:
        results.ac = step.analyses->ac(card);
        if (table) {
            write_table(ac_sheet(*results.ac), step.out);
        }
        break;
    }
}

} // namespace

void run_step(Step &step, const RunOptions &options, ModuleSet &modules, bool stepped,
              unsigned jobs, std::ostream &out, std::ostream &diagnostics, const Cluster *cluster) {
    const Netlist &netlist = step.netlist;
    if (stepped && !options.quiet) {
        out << "Step " << step.label.number
            << (step.label.legend.empty() ? "" : ": " + step.label.legend) << "\n\n";
    }
    const bool prints = cluster == nullptr || cluster->root();
    const bool tables = prints && !options.quiet;
    std::optional<ClusterAcSchedule> schedule;
    if (cluster != nullptr) {
        schedule.emplace(*cluster, jobs);
    }
    try {
        StepHost host{netlist, out, diagnostics, {}, nullptr, nullptr};
        phase(cluster, [&] {
            // Steps print into buffers, where a progress line has no place.
            const bool progress = !stepped && prints && os::stderr_is_terminal();
            elaborate(
                host, options, modules,
                analysis_options(host, options, progress, jobs, schedule ? &*schedule : nullptr));
        });
        for (const AnalysisCard &card : netlist.analyses) {
            phase(cluster, [&] { run_analysis(host, card, step.results, tables); });
            out << std::flush;
        }
    } catch (const AnalysisError &error) {
        if (!stepped) {
            throw;
        }
        step.failure = error.what();
    } catch (const HostFault &error) {
        if (!stepped) {
            throw;
        }
        step.failure = error.what();
    }
    if (!step.failure.empty()) {
        diagnostics << "tolvan: step " << step.label.number
                    << (step.label.legend.empty() ? "" : " (" + step.label.legend + ")")
                    << " failed: " << step.failure << "\n";
        step.measures.assign(netlist.measures.size(), std::nullopt);
        return;
    }
    // The other ranks of a cluster hold no AC results to measure.
    phase(cluster, [&] {
        if (prints) {
            const std::string where =
                stepped
                    ? "step " + std::to_string(step.label.number) +
                          (step.label.legend.empty() ? "" : " (" + step.label.legend + ")") + ": "
                    : std::string();
            take_measures(netlist, step.results, step.measures, out, diagnostics, where,
                          options.quiet);
        }
    });
}

void run_swept_step(Step &step, const ParsedNetlist &source, const RunOptions &options,
                    ModuleSet &modules, unsigned jobs) {
    step.netlist = bind_netlist(source, step.parse);
    run_step(step, options, modules, true, jobs, step.out, step.diagnostics);
    step.netlist = {}; // the results carry what output reads
}

} // namespace tolvan
