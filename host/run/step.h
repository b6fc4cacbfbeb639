// One step of a run (one point of a sweep or Monte Carlo run, or the run
// without them): its netlist bound to the models and elaborated, its
// analyses run and their tables printed, its measures taken.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/circuit/model_library.h"
#include "host/netlist/netlist.h"
#include "host/output/columns.h"
#include "host/output/output.h"
#include "host/run/simulator.h"

namespace tolvan {

class Cluster;

struct Step {
    StepLabel label;
    ParseOptions parse;
    Netlist netlist;
    // What a .dc over a parameter binds each of its points from, with
    // `parse` and the point's value: the run's parsed netlist.
    const ParsedNetlist *source = nullptr;
    Results results;
    std::vector<std::optional<double>> measures; // per .meas card
    std::string failure;                         // empty: every analysis ran
    // A run without steps whose transient failed part way: the points it
    // computed, and the time it stopped at.
    std::shared_ptr<const TranResult> partial_tran;
    double stopped_at = 0.0;
    // A stepped run's output, held until the steps before it are printed.
    std::ostringstream out, diagnostics;
    std::exception_ptr error; // an error that ends the whole run
};

using Steps = std::vector<std::unique_ptr<Step>>;

// Runs every analysis of `step.netlist`, printing its tables, and takes its
// measures. In a stepped run an analysis that fails ends the step, not the
// run (step.failure says why); otherwise its error is thrown. Its AC sweeps
// run on `jobs` threads. With `cluster` (a run without steps across its
// ranks), every rank elaborates and runs each analysis, each in a phase
// that an error on any rank ends on all (settle); the AC sweeps' points are
// shared among the ranks, and rank 0 alone prints the tables and takes the
// measures.
void run_step(Step &step, const RunOptions &options, ModuleSet &modules, bool stepped,
              unsigned jobs, std::ostream &out, std::ostream &diagnostics,
              const Cluster *cluster = nullptr);

// One step of a sweep: its netlist bound from the run's parsed `source`
// with the step's values, run into the step's buffers, then let go (the
// results carry what output reads of it).
void run_swept_step(Step &step, const ParsedNetlist &source, const RunOptions &options,
                    ModuleSet &modules, unsigned jobs);

} // namespace tolvan
