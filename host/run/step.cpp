#include "host/run/step.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "host/analysis/analyses.h"
#include "host/circuit/model_calls.h"
#include "host/netlist/steps.h"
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

// Appends `part`'s points to `all` (`all` takes its names and columns
// when it has no points yet).
void append_points(DcResult &all, const DcResult &part) {
    if (all.sources.empty()) {
        all.sources = part.sources;
        all.parameters = part.parameters;
        all.columns = part.columns;
    }
    for (std::size_t i = 0; i < part.sweep.size(); ++i) {
        all.sweep.push_back(part.sweep[i]);
    }
    for (std::size_t i = 0; i < part.outer.size(); ++i) {
        all.outer.push_back(part.outer[i]);
    }
    for (std::size_t i = 0; i < part.values.size(); ++i) {
        all.values.push_back(part.values[i]);
    }
    all.iterations.insert(all.iterations.end(), part.iterations.begin(), part.iterations.end());
}

// A .dc that sweeps a parameter. A parameter reaches the instances when
// the netlist is bound, so each of its values takes a bind and an
// elaboration of its own, from `step.source` with the step's options and
// that value, and its operating point starts as a fresh bind's does. When
// a source is the faster sweep, each bind sweeps it; when the parameter
// is, each point is a bind of its own. One result over all the points.
DcResult dc_over_parameters(const Step &step, const StepHost &host, const AnalysisCard &card,
                            const RunOptions &options, ModuleSet &modules) {
    if (step.source == nullptr) {
        throw std::logic_error(".dc over a parameter without the parsed netlist");
    }
    std::vector<std::vector<double>> values;
    for (const AnalysisCard::DcSweep &sweep : card.dc) {
        values.push_back(step_values(host.netlist, sweep.values, ".dc"));
    }
    const std::size_t outer_count = values.size() > 1 ? values[1].size() : 1;
    if (values[0].size() * outer_count > step_limit) {
        throw InputError(host.netlist.where(card.line, ".dc: " + std::to_string(values[0].size()) +
                                                           " x " + std::to_string(outer_count) +
                                                           " points, more than " +
                                                           std::to_string(step_limit)));
    }
    DcResult all;
    // The points of one bind, its parameters set to `overrides`.
    auto bind = [&](const StepPoint &overrides, const std::vector<std::optional<double>> &fixed) {
        ParseOptions parse = step.parse;
        parse.overrides.insert(parse.overrides.end(), overrides.begin(), overrides.end());
        const Netlist netlist = bind_netlist(*step.source, parse);
        StepHost point{netlist, host.out, host.diagnostics, {}, nullptr, nullptr};
        elaborate(point, options, modules, analysis_options(point, options, false, 1, nullptr));
        const Host::ReportTally tally(*point.host);
        append_points(all, point.analyses->dc(card, fixed));
    };
    auto sweep = [&] {
        for (std::size_t o = 0; o < outer_count; ++o) {
            if (!card.dc[0].parameter) {
                // The source is the faster sweep, the parameter the slower.
                bind({{card.dc[1].values.param, values[1][o]}}, {std::nullopt, values[1][o]});
                continue;
            }
            for (double v : values[0]) {
                StepPoint overrides{{card.dc[0].values.param, v}};
                std::vector<std::optional<double>> fixed{v};
                if (values.size() > 1) {
                    fixed.emplace_back(values[1][o]);
                    if (card.dc[1].parameter) {
                        overrides.emplace_back(card.dc[1].values.param, values[1][o]);
                    }
                }
                bind(overrides, fixed);
            }
        }
    };
    // The step's host is this thread's active one: the points' hosts, one
    // after another, are another thread's while this one waits.
    std::exception_ptr error;
    std::thread([&] {
        try {
            sweep();
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) {
        std::rethrow_exception(error);
    }
    return all;
}

// One analysis into the step's results, its table printed when `table`.
void run_analysis(StepHost &host, const Step &step, const AnalysisCard &card,
                  const RunOptions &options, ModuleSet &modules, Results &results, bool table) {
    const Host::ReportTally tally(*host.host);
    switch (card.kind) {
    case AnalysisCard::Kind::Op:
        results.op = host.analyses->op(card);
        if (table) {
            write_table(op_sheet(*results.op), host.out);
        }
        break;
    case AnalysisCard::Kind::Dc:
        results.dc = card.dc_over_parameter()
                         ? dc_over_parameters(step, host, card, options, modules)
                         : host.analyses->dc(card);
        if (table) {
            write_table(dc_sheet(*results.dc), host.out);
        }
        break;
    case AnalysisCard::Kind::Tran:
        results.tran = host.analyses->tran(card);
        if (table) {
            write_table(tran_sheet(*results.tran), host.out);
        }
        break;
    case AnalysisCard::Kind::Ac:
        results.ac = host.analyses->ac(card);
        if (table) {
            write_table(ac_sheet(*results.ac), host.out);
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
            phase(cluster,
                  [&] { run_analysis(host, step, card, options, modules, step.results, tables); });
            out << std::flush;
        }
    } catch (const AnalysisError &error) {
        if (!stepped) {
            if (const auto *partial = dynamic_cast<const PartialTran *>(&error)) {
                step.partial_tran = partial->result;
                step.stopped_at = partial->stopped_at;
            }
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
    step.source = &source;
    run_step(step, options, modules, true, jobs, step.out, step.diagnostics);
    step.netlist = {}; // the results carry what output reads
}

} // namespace tolvan
