// The plan of a run: the netlist it reads, the models it loads, the steps it
// runs (every point of the .step cards, in each Monte Carlo run) and what its
// output names (title, swept parameters, measures).
#pragma once

#include <string>
#include <vector>

#include "host/circuit/model_library.h"
#include "host/netlist/netlist.h"
#include "host/run/simulator.h"
#include <memory>

#include "host/run/step.h"

namespace tolvan {

class Cluster;

struct RunPlan {
    std::string text, file; // the netlist as read, and the name messages give it
    // The netlist read and tokenized once (its text moved in); each step
    // binds its own values from it.
    std::shared_ptr<const ParsedNetlist> source;
    Netlist nominal;      // bound without the steps' values
    bool stepped = false; // a sweep or a Monte Carlo run
    // The output's title (the netlist's, or its file's name when it has
    // none), the swept parameters' names ("run" last in a Monte Carlo run)
    // and the .meas cards' names.
    std::string title;
    std::vector<std::string> parameters;
    std::vector<std::string> measures;
    // The nominal netlist's .fft cards and their nodes' names, for the
    // files: the netlists are let go once their steps are done.
    std::vector<FftCard> ffts;
    std::vector<std::string> fft_nodes;
    // The netlist's files as the run read them (the top file unless it came
    // from standard input or is the built-in example, and each included
    // one): no output may replace them.
    std::vector<std::string> inputs;
    Steps steps; // in step order; one when not stepped
};

// Reads the netlist (on rank 0 of a cluster, which sends it to the others),
// loads the modules, parses the nominal netlist, checks its measure cards
// and lays out the steps. In a cluster every rank takes part, and an error
// on any rank ends the run on all of them (settle).
RunPlan plan_run(const RunOptions &options, ModuleSet &modules, const Cluster *cluster);

} // namespace tolvan
