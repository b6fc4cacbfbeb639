// The columns of each analysis's results, described once: the printed
// table, the CSV file and the gnuplot script's column numbers all come from
// this one list, so they cannot disagree.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/analysis/analyses.h"
#include "host/netlist/netlist.h"

namespace tolvan {

// What a column holds; the plot picks its curves by this.
enum class Quantity {
    Step,      // a stepped sheet's step number
    Parameter, // and each swept parameter's value
    Outer,     // a nested DC sweep's second source's value
    NodeName,
    Abscissa,
    Value,
    Real,
    Imaginary,
    Magnitude,
    MagnitudeDb,
    PhaseDeg
};

struct Column {
    Quantity quantity;
    // Its curve's title in a plot: the node's name for the columns of v(node),
    // the item as written (vm(out)) for a form's one column; empty for the
    // first column.
    std::string label;
    std::string table_header; // empty: not in the table
    std::string csv_header;   // empty: not in the CSV file
    // The cell of a row: a name (NodeName columns) or a number (the rest).
    std::function<std::string(std::size_t row)> name;
    std::function<double(std::size_t row)> number;
};

struct Sheet {
    std::string heading; // the line above the table
    std::string file;    // the CSV file's name
    std::size_t rows = 0;
    std::vector<Column> columns;
};

// The rows (.op) or columns (.tran, .ac) follow the print items that the
// result carries (PrintedColumns). A v(node) item is one column of values in
// .op and .tran, and in .ac the table's dB and degrees and the CSV file's
// _re, _im, _db and _deg; a form item (vm, vp, vdb, vr, vi: AC only) is one
// column in both, named as written. The sheets hold references to the
// result: they must not outlive it.
Sheet op_sheet(const OpResult &op);
// .dc: the second swept source's value (nested sweeps), the first's, then
// one column per v(node) item.
Sheet dc_sheet(const DcResult &dc);
Sheet tran_sheet(const TranResult &tran);
Sheet ac_sheet(const AcResult &ac);

// The same with the printed columns of `netlist` (printed_columns) instead of
// the result's: its print items, or v of every node of `print_nodes` when it
// has none. An item whose node has no values in the result (not among
// `print_nodes`) or a form outside AC is a std::logic_error.
Sheet op_sheet(const Netlist &netlist, const OpResult &op);
Sheet dc_sheet(const Netlist &netlist, const DcResult &dc);
Sheet tran_sheet(const Netlist &netlist, const TranResult &tran);
Sheet ac_sheet(const Netlist &netlist, const AcResult &ac);

// The heading, the aligned table (numbers to six digits) and a blank line.
void write_table(const Sheet &sheet, std::ostream &out);
std::string table_text(const Sheet &sheet);

// The CSV file: header line, then one line per row, numbers exact, handed to
// `write` in pieces until it returns false.
void write_csv(const Sheet &sheet, const std::function<bool(std::string_view)> &write);
std::string csv_text(const Sheet &sheet);

// A column as gnuplot numbers it in the CSV file (from 1), with its label,
// and whether the table shows it too.
struct CsvColumn {
    int number;
    std::string label;
    bool in_table;
};

// The CSV columns that hold `quantity`, in file order.
std::vector<CsvColumn> csv_columns(const Sheet &sheet, Quantity quantity);

// One step of a sweep or Monte Carlo run, as the output names it.
struct StepLabel {
    int number;                 // from 1
    std::vector<double> values; // of the swept parameters
    std::string legend;         // "k=2, p=0.5" or "run 3"
};

// The sheets of several steps as one: leading columns `step` and one per
// swept parameter, then the steps' columns, rows grouped by step. The steps'
// sheets (which must have the same columns) and labels must outlive it.
Sheet stepped_sheet(const std::vector<Sheet> &steps, const std::vector<StepLabel> &labels,
                    const std::vector<std::string> &parameters);

} // namespace tolvan
