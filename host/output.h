// Results as aligned tables, as CSV files and as gnuplot plots.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "host/analyses.h"
#include "host/netlist.h"

namespace tolvan {

struct Results {
    std::optional<OpResult> op;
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

// Writes op.csv, tran.csv and ac.csv (those that exist) into `dir`, which is
// created if needed. Each file appears whole or not at all. `option` names
// the command-line option in messages; throws InputError.
void write_csv_files(const std::string &dir, const std::string &option, const Netlist &netlist,
                     const Results &results);

// Writes the CSV files (unless `csv_written`: they are in `dir` already) and
// draws tran.png and ac.png into `dir` with gnuplot. Returns false, having
// said why on stderr, when gnuplot is missing or fails; the CSV files are
// there either way.
bool write_plots(const std::string &dir, const Netlist &netlist, const Results &results,
                 bool csv_written);

// Writes `text` to `path` through a temporary file and a rename.
void write_file_atomically(const std::string &path, const std::string &text,
                           const std::string &option);

} // namespace tolvan
