// One run of the host: read the netlist, load the model, elaborate, run the
// analyses in netlist order, print the tables and write the files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "model/host_interface.h"

namespace tolvan {

class Cluster;

struct RunOptions {
    std::string netlist; // path; "-": standard input; empty: the built-in example
    // The model libraries of --library, in order. Without them, and without
    // `binding`, KORVEL is loaded from the search path.
    std::vector<std::string> libraries;
    // Where a model that no library loaded is looked for (NAME.so), in order.
    std::vector<std::string> search_path;
    std::string library_label; // how messages name `binding`
    std::string csv_dir;       // empty: no CSV files
    std::string plot_dir;      // empty: no plots
    std::string raw_file;      // empty: no rawfile
    std::string log_file;      // -o, written by the caller: checked against the run's inputs
    bool raw_ascii = false;    // the rawfile's text form instead of binary
    bool trace = false;
    bool check_jacobian = false;
    bool quiet = false; // no title and no tables on `out`
    // Threads for the steps of a sweep or Monte Carlo run and for the
    // frequencies of its AC sweeps; 0: one per core. The output is the same
    // for every count.
    unsigned jobs = 1;
    // KORVEL's binding record already in the process, used instead of
    // loading it (tests run models defined in the test this way).
    const elab_funcs_record *binding = nullptr;
    // The ranks of an MPI launch that share the steps, or the AC points of a
    // run without steps (cluster.h); null: this process alone. Rank 0 reads
    // the netlist, prints and writes the files;
    // the other ranks' `out` and `diagnostics` get only what rank 0 prints
    // as well (the caller discards them).
    const Cluster *cluster = nullptr;
};

// Exit status of a run that completed: 0, or 1 when the plots failed (said
// on `diagnostics`), when a step of a sweep or a Monte Carlo run failed
// (named on `diagnostics`; the other steps' results are kept), or when
// `out` failed (no file is written; the caller says why). A netlist with
// .step or .mc runs once per step and run, each parsed anew with its
// parameter values or draws. Results (title, tables, --trace, --check-jacobian) go to
// `out`; what was written where, and every warning, to `diagnostics`.
// Errors are thrown (errors.h).
int run(const RunOptions &options, std::ostream &out, std::ostream &diagnostics);

} // namespace tolvan
