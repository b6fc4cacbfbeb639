// Results as aligned tables, as CSV files and as gnuplot plots. The texts
// come from each analysis's column list (columns.h); write_output_files is
// the one place that touches files or runs gnuplot.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/analysis/analyses.h"
#include "host/netlist/netlist.h"
#include "host/os/system.h"
#include "host/output/columns.h"

namespace tolvan {

struct Results {
    std::optional<OpResult> op;
    std::optional<DcResult> dc;
    std::optional<TranResult> tran;
    std::optional<AcResult> ac;
};

void print_op_table(std::ostream &out, const Netlist &netlist, const OpResult &op);
void print_tran_table(std::ostream &out, const Netlist &netlist, const TranResult &tran);
void print_ac_table(std::ostream &out, const Netlist &netlist, const AcResult &ac);

// The CSV text of each result, as the files hold it.
std::string op_csv(const Netlist &netlist, const OpResult &op);
std::string tran_csv(const Netlist &netlist, const TranResult &tran);
std::string ac_csv(const Netlist &netlist, const AcResult &ac);

struct OutputFolders {
    std::string csv;  // empty: no CSV files
    std::string plot; // empty: no plots
    std::string raw;  // the rawfile's path; empty: none
    // The files the run reads (the netlist, included files, modules and
    // their descriptors): no output replaces one of them.
    std::vector<std::string> inputs;
};

// What one run writes: a sheet per analysis (and the measures'), stepped
// when the run swept; the steps' labels for the plots' legends; the
// rawfile's content.
struct OutputSheets {
    std::string title;
    std::optional<Sheet> op, dc, tran, ac, meas;
    std::vector<Sheet> spectra;   // per .fft card: fft.csv, or fft1.csv ...
    std::vector<StepLabel> steps; // empty: not stepped
    os::Content raw;              // written when OutputFolders::raw is set
    // How the plots draw: the AC sweep's frequencies on a log axis (.ac dec,
    // oct, or a list of positive ones), the measures against a parameter
    // swept by decades or octaves on one, and a Monte Carlo run's measures
    // as histograms.
    bool ac_log_x = true;
    bool measures_log_x = false;
    bool monte_carlo = false;
};

// How gnuplot is found and run: `run` takes the script and returns the exit
// status (-1: could not run it).
struct Gnuplot {
    std::function<bool()> available;
    std::function<int(const std::string &script)> run;
};
Gnuplot system_gnuplot();

// Before any analysis runs: each output folder (the rawfile's too) is one
// this process can write into or create, and the rawfile is neither one of
// the files that --csv or --plot write nor one of the inputs known so far.
// Throws InputError.
void check_output_folders(const OutputFolders &folders);
// An output that would replace a file the run reads or writes otherwise.
class OutputTargetError : public InputError {
  public:
    using InputError::InputError;
};

// That `file`, written by `option`, is neither one of the files that --csv
// or --plot write nor one of `folders.inputs`. Throws OutputTargetError.
void check_output_target(const OutputFolders &folders, const std::string &file,
                         const std::string &option);

// Writes the files of one run: op.csv, dc.csv, tran.csv and ac.csv (those
// results there are) into each folder, and dc.png, tran.png and ac.png into
// the plot folder; each spectrum's sheet and plot named as the sheet's file
// (fft.csv, fft.png).
// They appear together, or none of them does, and replace earlier ones.
// Says what it wrote on `diagnostics`, beside the results rather than among
// them. When the plots cannot be drawn (no gnuplot, or it fails) the CSV
// files are written all the same, `diagnostics` says so, and the result is
// 1; otherwise 0. Throws InputError when a folder or a file cannot be
// written: then no file has changed.
int write_output_files(const OutputFolders &folders, const Netlist &netlist, const Results &results,
                       std::ostream &diagnostics, const Gnuplot &gnuplot = system_gnuplot());
int write_output_files(const OutputFolders &folders, const OutputSheets &output,
                       std::ostream &diagnostics, const Gnuplot &gnuplot = system_gnuplot());

} // namespace tolvan
