#include "host/columns.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>

#include "host/numbers.h"

namespace tolvan {

namespace {

const double pi = 3.14159265358979323846264338327950288;

double magnitude_db(std::complex<double> v) {
    return 20.0 * std::log10(std::abs(v));
}
double phase_deg(std::complex<double> v) {
    return std::arg(v) * 180.0 / pi;
}

// Sweep results hold one row of printed nodes per point.
template <class T>
T at(const SpillVector<T> &values, std::size_t width, std::size_t row, std::size_t node) {
    // `width` is the number of printed nodes, not of print items: with width 3, row 2 and node 1
    // this reads values[7].
    return values[row * width + node];
}

const std::string &node_name(const Netlist &netlist, std::size_t printed) {
    return netlist.nodes[static_cast<std::size_t>(netlist.print_nodes[printed])].name;
}

Column number_column(Quantity quantity, std::string node, std::string table_header,
                     std::string csv_header, std::function<double(std::size_t)> number) {
    return {quantity, std::move(node),  std::move(table_header), std::move(csv_header),
            nullptr,  std::move(number)};
}

// A set `name` wins; otherwise `number` is called, so a column needs at least one of them. The
// writer picks the format: brief for the table, exact for CSV.
std::string cell(const Column &column, std::size_t row, std::string (*format)(double)) {
    return column.name ? column.name(row) : format(column.number(row));
}

} // namespace

Sheet op_sheet(const Netlist &netlist, const OpResult &op) {
    Sheet sheet{"Operating point (.op)", "op.csv", netlist.print_nodes.size(), {}};
    sheet.columns.push_back({Quantity::NodeName, "", "node", "node",
                             [&netlist](std::size_t row) { return node_name(netlist, row); },
                             nullptr});
    sheet.columns.push_back(number_column(Quantity::Value, "", "value", "value",
                                          [&op](std::size_t row) { return op.values[row]; }));
    return sheet;
}

Sheet tran_sheet(const Netlist &netlist, const TranResult &tran) {
    const std::size_t width = netlist.print_nodes.size();
    Sheet sheet{"Transient (.tran), " + std::to_string(tran.times.size()) + " time points",
                "tran.csv",
                tran.times.size(),
                {}};
    sheet.columns.push_back(number_column(Quantity::Abscissa, "", "time", "time",
                                          [&tran](std::size_t row) { return tran.times[row]; }));
    for (std::size_t i = 0; i < width; ++i) {
        const std::string &name = node_name(netlist, i);
        sheet.columns.push_back(
            number_column(Quantity::Value, name, name, name, [&tran, width, i](std::size_t row) {
                return at(tran.values, width, row, i);
            }));
    }
    return sheet;
}

Sheet ac_sheet(const Netlist &netlist, const AcResult &ac) {
    const std::size_t width = netlist.print_nodes.size();
    Sheet sheet{"AC (.ac), " + std::to_string(ac.frequencies.size()) + " frequencies",
                "ac.csv",
                ac.frequencies.size(),
                {}};
    sheet.columns.push_back(number_column(Quantity::Abscissa, "", "frequency", "frequency",
                                          [&ac](std::size_t row) { return ac.frequencies[row]; }));
    for (std::size_t i = 0; i < width; ++i) {
        const std::string &name = node_name(netlist, i);
        auto value = [&ac, width, i](std::size_t row) { return at(ac.values, width, row, i); };
        sheet.columns.push_back(
            number_column(Quantity::Real, name, "", name + "_re",
                          [value](std::size_t row) { return value(row).real(); }));
        sheet.columns.push_back(
            number_column(Quantity::Imaginary, name, "", name + "_im",
                          [value](std::size_t row) { return value(row).imag(); }));
        sheet.columns.push_back(
            number_column(Quantity::MagnitudeDb, name, name + " dB", name + "_db",
                          [value](std::size_t row) { return magnitude_db(value(row)); }));
        sheet.columns.push_back(
            number_column(Quantity::PhaseDeg, name, name + " deg", name + "_deg",
                          [value](std::size_t row) { return phase_deg(value(row)); }));
    }
    return sheet;
}

namespace {

// The pointers refer into sheet.columns, so that vector must not change while they are in use.
std::vector<const Column *> table_columns(const Sheet &sheet) {
    std::vector<const Column *> columns;
    for (const Column &column : sheet.columns) {
        if (!column.table_header.empty()) {
            columns.push_back(&column);
        }
    }
    return columns;
}

std::vector<const Column *> csv_file_columns(const Sheet &sheet) {
    std::vector<const Column *> columns;
    for (const Column &column : sheet.columns) {
        if (!column.csv_header.empty()) {
            columns.push_back(&column);
        }
    }
    return columns;
}

// Rows are written in pieces of about this many bytes.
const std::size_t piece_bytes = 65536;

} // namespace

// Columns right-aligned to their widest cell, two spaces apart. The cells
// are formatted twice, once for the widths and once to print them, so that
// no table is ever held whole.
void write_table(const Sheet &sheet, std::ostream &out) {
    const std::vector<const Column *> columns = table_columns(sheet);
    std::vector<std::size_t> width;
    for (const Column *column : columns) {
        width.push_back(column->table_header.size());
    }
    // The first pass finds the widths. Each cell must give the same text again in the second pass,
    // or the padding below, an unsigned subtraction, could wrap.
    for (std::size_t row = 0; row < sheet.rows; ++row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            width[c] = std::max(width[c], cell(*columns[c], row, format_brief).size());
        }
    }
    std::string text = sheet.heading + "\n";
    auto line = [&](auto cell_at) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string content = cell_at(c);
            if (c > 0) {
                text += "  ";
            }
            text.append(width[c] - content.size(), ' ');
            text += content;
        }
        text += "\n";
        // A piece is passed on only after a whole line, so it can run past the limit by up to one
        // line.
        if (text.size() >= piece_bytes) {
            out << text;
            text.clear();
        }
    };
    line([&](std::size_t c) { return columns[c]->table_header; });
    line([&](std::size_t c) { return std::string(width[c], '-'); });
    for (std::size_t row = 0; row < sheet.rows; ++row) {
        line([&](std::size_t c) { return cell(*columns[c], row, format_brief); });
    }
    out << text << "\n";
}

std::string table_text(const Sheet &sheet) {
    std::ostringstream text;
    write_table(sheet, text);
    return text.str();
}

void write_csv(const Sheet &sheet, const std::function<bool(std::string_view)> &write) {
    const std::vector<const Column *> columns = csv_file_columns(sheet);
    std::string text;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        text += (c > 0 ? "," : "") + columns[c]->csv_header;
    }
    text += "\n";
    for (std::size_t row = 0; row < sheet.rows; ++row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) {
                text += ",";
            }
            text += cell(*columns[c], row, format_double);
        }
        text += "\n";
        if (text.size() >= piece_bytes) {
            // A false return ends the output, and the remaining rows are not even formatted.
            if (!write(text)) {
                return;
            }
            text.clear();
        }
    }
    // The remainder, which is empty when the last row has just filled a piece, so `write` must
    // accept an empty view. Its return value no longer matters.
    write(text);
}

std::string csv_text(const Sheet &sheet) {
    std::string text;
    write_csv(sheet, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

std::vector<CsvColumn> csv_columns(const Sheet &sheet, Quantity quantity) {
    std::vector<CsvColumn> found;
    int number = 0;
    for (const Column &column : sheet.columns) {
        if (column.csv_header.empty()) {
            continue;
        }
        ++number;
        if (column.quantity == quantity) {
            found.push_back({number, column.node});
        }
    }
    return found;
}

} // namespace tolvan
