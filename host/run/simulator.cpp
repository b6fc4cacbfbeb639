#include "host/run/simulator.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <ostream>
#include <thread>

#include "host/circuit/model_library.h"
#include "host/output/output.h"
#include "host/run/cluster.h"
#include "host/run/cluster_steps.h"
#include "host/run/local_steps.h"
#include "host/run/plan.h"
#include "host/run/rank_exchange.h"
#include "host/run/run_files.h"
#include "host/run/step.h"

namespace tolvan {

namespace {

// The one step of a run without steps, printed as it goes; it takes the
// nominal netlist, not a copy, and the text is not read again. Returns
// whether this process goes on to write the files.
bool run_unstepped(RunPlan &plan, const RunOptions &options, ModuleSet &modules, std::ostream &out,
                   std::ostream &diagnostics) {
    const Cluster *cluster = options.cluster;
    Step &step = *plan.steps.front();
    // A .dc over a parameter binds each of its points anew.
    const bool rebinds = std::any_of(plan.nominal.analyses.begin(), plan.nominal.analyses.end(),
                                     [](const AnalysisCard &a) { return a.dc_over_parameter(); });
    if (rebinds) {
        step.source = plan.source.get();
    } else {
        plan.source.reset();
    }
    step.netlist = std::move(plan.nominal);
    if (cluster != nullptr && !options.trace && !options.check_jacobian) {
        // Every rank runs it, and its AC sweeps' points are shared among
        // them, each rank on its share of this machine's cores.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency() /
                                                static_cast<unsigned>(cluster->local_size()));
        run_step(step, options, modules, false, job_count(options, cores), out, diagnostics,
                 cluster);
        return cluster->root();
    }
    // Traced or checked, rank 0 runs it alone, so that its lines come in the
    // order of one host's calls.
    if (cluster != nullptr && !cluster->root()) {
        return false;
    }
    run_step(step, options, modules, false, job_count(options), out, diagnostics);
    return true;
}

// The steps of a sweep on this process's threads, or shared among the
// ranks; each printed in step order as `print` says.
void run_stepped(RunPlan &plan, const RunOptions &options, ModuleSet &modules,
                 const std::function<void(std::size_t step)> &print) {
    // Steps bind their own netlists.
    plan.nominal = {};
    if (options.cluster == nullptr) {
        std::vector<std::size_t> order(plan.steps.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        run_steps(plan.steps, order, *plan.source, options, modules,
                  std::thread::hardware_concurrency(), print);
    } else {
        run_steps_across(*options.cluster, plan.steps, *plan.source, options, modules, print);
    }
}

} // namespace

int run(const RunOptions &options, std::ostream &out, std::ostream &diagnostics) {
    // In a cluster, every rank takes part in each phase, and an error on any
    // rank ends the run on all of them (settle); rank 0 reads the netlist
    // and alone prints and writes.
    const Cluster *cluster = options.cluster;
    const bool root = cluster == nullptr || cluster->root();
    ModuleSet modules(options.search_path);
    RunPlan plan = plan_run(options, modules, cluster);
    if (!options.log_file.empty()) {
        // The files the run reads are known now: its includes, its modules.
        phase(cluster, [&] {
            if (!root) {
                return;
            }
            std::vector<std::string> inputs = modules.files();
            inputs.insert(inputs.end(), plan.inputs.begin(), plan.inputs.end());
            check_output_target({options.csv_dir, options.plot_dir, options.raw_file, inputs},
                                options.log_file, "-o");
        });
    }
    if (!options.quiet) {
        out << plan.nominal.title << "\n\n";
    }
    if (root) {
        for (const std::string &note : plan.nominal.notes) {
            diagnostics << note << "\n";
        }
    }
    // Each step's buffered output in step order, then the error that ended
    // the run at it, if any.
    auto print_step = [&](std::size_t k) {
        Step &step = *plan.steps[k];
        out << step.out.str() << std::flush;
        diagnostics << step.diagnostics.str() << std::flush;
        step.out.str("");
        step.diagnostics.str("");
        if (step.error) {
            std::rethrow_exception(step.error);
        }
    };
    if (!plan.stepped) {
        try {
            if (!run_unstepped(plan, options, modules, out, diagnostics)) {
                return 0; // rank 0 writes the files
            }
        } catch (const AnalysisError &) {
            // The analyses that completed, whole, and a transient that
            // failed part way, marked partial; then the error, as without.
            if (cluster == nullptr && out) {
                out << std::flush;
                write_run_files(plan, options, modules, diagnostics, true);
            }
            throw;
        }
    } else {
        run_stepped(plan, options, modules, print_step);
    }
    if (!root) {
        return 0; // rank 0 writes the files
    }
    // Files are written only once every analysis has succeeded (every step
    // that did, in a sweep), and not after the tables failed to reach `out`
    // (the caller says why).
    if (!out) {
        return 1;
    }
    return write_run_files(plan, options, modules, diagnostics);
}

} // namespace tolvan
