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

#include "host/analyses.h"
#include "host/netlist.h"

namespace tolvan {

// What a column holds; the plot picks its curves by this.
enum class Quantity { NodeName, Abscissa, Value, Real, Imaginary, MagnitudeDb, PhaseDeg };

struct Column {
    Quantity quantity;
    std::string node;         // the printed node it belongs to; empty for the first column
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

// The sheets hold references to `netlist` and the result: they must not
// outlive either.
Sheet op_sheet(const Netlist &netlist, const OpResult &op);
Sheet tran_sheet(const Netlist &netlist, const TranResult &tran);
Sheet ac_sheet(const Netlist &netlist, const AcResult &ac);

// The heading, the aligned table (numbers to six digits) and a blank line.
void write_table(const Sheet &sheet, std::ostream &out);
std::string table_text(const Sheet &sheet);

// The CSV file: header line, then one line per row, numbers exact, handed to
// `write` in pieces until it returns false.
void write_csv(const Sheet &sheet, const std::function<bool(std::string_view)> &write);
std::string csv_text(const Sheet &sheet);

// A column as gnuplot numbers it in the CSV file (from 1), with its node.
struct CsvColumn {
    int number;
    std::string node;
};

// The CSV columns that hold `quantity`, in file order.
std::vector<CsvColumn> csv_columns(const Sheet &sheet, Quantity quantity);

} // namespace tolvan
