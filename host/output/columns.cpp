/*
 * Describes each analysis result as a sheet of columns and writes sheets as aligned tables, as CSV
 * or as data for plots. A column holds functions that fetch a cell by row number, so values are
 * read from the result only while a writer runs, and the result must outlive its sheet. The sheet
 * builders decide which columns exist; an empty table or CSV header hides a column from that
 * output. The writers select columns by header, pull the cells row by row and pass the text on in
 * pieces. stepped_sheet joins the sheets of a sweep into one by redirecting each row to the step
 * it came from.
 */
#include "host/output/columns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "host/text/numbers.h"

namespace tolvan {

namespace {

const double pi = 3.14159265358979323846264338327950288;

double real_part(std::complex<double> v) {
    return v.real();
}
double imaginary_part(std::complex<double> v) {
    return v.imag();
}
// |v|^2 from the parts, where neither square overflows or underflows: the
// same bits on every platform (hypot is not correctly rounded everywhere,
// and near 0 dB one unit in the last place of |v| shows in the decibels).
const double square_limit = 1e150;
// `a` is the larger part. Below 1e150 its square stays under 1e300, and the sum of two such
// squares still fits a double; above 1e-150 its square is still a normal number. The smaller
// part's square may underflow, but then it is too small to change the sum. Zero is let through
// because its square is exact.
bool squares_in_range(std::complex<double> v) {
    const double a = std::max(std::abs(v.real()), std::abs(v.imag()));
    return a < square_limit && (a > 1.0 / square_limit || a == 0.0);
}

// 3 + 4i takes the first way: sqrt(9 + 16) = 5. Outside the range std::abs takes over, as it
// avoids overflow in between.
double magnitude(std::complex<double> v) {
    return squares_in_range(v) ? std::sqrt(v.real() * v.real() + v.imag() * v.imag()) : std::abs(v);
}
// Ten times the logarithm of the squared magnitude equals twenty times that of the magnitude, so
// no square root is needed: 6 + 8i gives 10 * log10(100) = 20 dB. Zero gives minus infinity.
double magnitude_db(std::complex<double> v) {
    if (squares_in_range(v)) {
        return 10.0 * std::log10(v.real() * v.real() + v.imag() * v.imag());
    }
    return 20.0 * std::log10(std::abs(v));
}
// The result lies between -180 and 180 degrees and isn't unwrapped from row to row.
double phase_deg(std::complex<double> v) {
    return std::arg(v) * 180.0 / pi;
}

// Sweep results hold one row of printed nodes per point.
template <class T>
T at(const SpillVector<T> &values, std::size_t width, std::size_t row, std::size_t node) {
    // `width` is the number of values stored per row, which needn't be the number of items
    // printed: with width 3, row 2 and node 1 are at index 7.
    return values[row * width + node];
}

// An item's value in a row: its node's, less its reference node's.
template <class T>
T item_at(const SpillVector<T> &values, std::size_t width, std::size_t row,
          const PrintedColumns::Item &item) {
    // For complex values the subtraction comes before any magnitude or phase is taken: for 1 and i
    // the magnitude is that of 1 - i, about 1.41, not the difference of the two magnitudes, which
    // is 0.
    const T value = at(values, width, row, item.column);
    return item.reference == PrintedColumns::ground
               ? value
               : value - at(values, width, row, item.reference);
}

// What an item's columns are named after: its node, or v(a,b).
std::string item_name(const PrintedColumns &printed, const PrintedColumns::Item &item) {
    const std::string &name = printed.nodes[item.column];
    return item.reference == PrintedColumns::ground
               ? name
               : "v(" + name + "," + printed.nodes[item.reference] + ")";
}

// An item as written in a form: vm(out), vm(a,b).
std::string written_item(const PrintedColumns &printed, const PrintedColumns::Item &item) {
    std::string nodes = printed.nodes[item.column];
    if (item.reference != PrintedColumns::ground) {
        nodes += "," + printed.nodes[item.reference];
    }
    return std::string(form_name(item.form)) + "(" + nodes + ")";
}

// Leaves the name function null, which is how `cell` knows to format a number.
Column number_column(Quantity quantity, std::string label, std::string table_header,
                     std::string csv_header, std::function<double(std::size_t)> number) {
    return {quantity, std::move(label), std::move(table_header), std::move(csv_header),
            nullptr,  std::move(number)};
}

// A node's column header, v(NAME) when NAME is also the header of one of
// the columns before it (time, step, a swept parameter), in any case.
std::string qualified(const std::string &name, const std::vector<std::string> &taken) {
    // Both sides are compared in lower case, but the name keeps its own case: a node "Time" beside
    // a "time" column becomes v(Time). Without this two columns could share a header.
    const std::string key = lower(name);
    for (const std::string &other : taken) {
        if (lower(other) == key) {
            return "v(" + name + ")";
        }
    }
    return name;
}

// The name function wins if there is one; otherwise `number` must be set. The caller's `format`
// sets the digits: format_brief for tables, format_double for CSV.
std::string cell(const Column &column, std::size_t row, std::string (*format)(double)) {
    return column.name ? column.name(row) : format(column.number(row));
}

// Unlike the other sheets, this one has a row per printed item and just two columns, name and
// value. The functions hold copies of the names and items, since `printed` may be a temporary of
// the caller, but refer to `op` itself.
Sheet op_sheet(const PrintedColumns &printed, const OpResult &op) {
    Sheet sheet{"Operating point (.op)", "op.csv", printed.items.size(), {}};
    std::vector<std::string> names;
    std::vector<PrintedColumns::Item> items = printed.items;
    for (const PrintedColumns::Item &item : printed.items) {
        names.push_back(item_name(printed, item));
    }
    sheet.columns.push_back({Quantity::NodeName, "", "node", "node",
                             [names](std::size_t row) { return names[row]; }, nullptr});
    sheet.columns.push_back(
        number_column(Quantity::Value, "", "value", "value", [&op, items](std::size_t row) {
            const PrintedColumns::Item &item = items[row];
            // An operating point is a single row of values, so the item's column is the index,
            // without a row offset.
            const double value = op.values[item.column];
            return item.reference == PrintedColumns::ground ? value
                                                            : value - op.values[item.reference];
        }));
    return sheet;
}

Sheet dc_sheet(const PrintedColumns &printed, const DcResult &dc) {
    const std::size_t width = printed.width();
    Sheet sheet{"DC transfer (.dc), " + std::to_string(dc.sweep.size()) + " points",
                "dc.csv",
                dc.sweep.size(),
                {}};
    // `sources[0]` is the sweep that becomes the abscissa; a second source, if any, is the outer
    // one and gets a column of its own in front. There must be at least one source.
    if (dc.sources.size() > 1) {
        const std::string name = lower(dc.sources[1]);
        sheet.columns.push_back(number_column(Quantity::Outer, name, name, name,
                                              [&dc](std::size_t row) { return dc.outer[row]; }));
    }
    const std::string name = lower(dc.sources[0]);
    sheet.columns.push_back(number_column(Quantity::Abscissa, name, name, name,
                                          [&dc](std::size_t row) { return dc.sweep[row]; }));
    for (const PrintedColumns::Item &item : printed.items) {
        const std::string node = item_name(printed, item);
        // With a single source its name is simply listed twice, which doesn't change the
        // comparison.
        const std::string header =
            qualified(node, {name, dc.sources.size() > 1 ? lower(dc.sources[1]) : name});
        // `width` and `item` are captured by value because they end with this function or loop;
        // only the result is held by reference.
        sheet.columns.push_back(number_column(
            Quantity::Value, node, header, header,
            [&dc, width, item](std::size_t row) { return item_at(dc.values, width, row, item); }));
    }
    return sheet;
}

Sheet tran_sheet(const PrintedColumns &printed, const TranResult &tran) {
    const std::size_t width = printed.width();
    // Two rows at one time (just before a jump and at it) are one time point.
    std::size_t points = 0;
    for (std::size_t m = 0; m < tran.times.size(); ++m) {
        // Times {0, 1, 1, 2} count as 3 points, while the sheet keeps all 4 rows. The exact
        // comparison suits rows that carry the very same time.
        points += m == 0 || tran.times[m] != tran.times[m - 1] ? 1 : 0;
    }
    Sheet sheet{"Transient (.tran), " + std::to_string(points) + " time points",
                "tran.csv",
                tran.times.size(),
                {}};
    sheet.columns.push_back(number_column(Quantity::Abscissa, "", "time", "time",
                                          [&tran](std::size_t row) { return tran.times[row]; }));
    for (const PrintedColumns::Item &item : printed.items) {
        const std::string name = item_name(printed, item);
        const std::string header = qualified(name, {"time"});
        sheet.columns.push_back(number_column(Quantity::Value, name, header, header,
                                              [&tran, width, item](std::size_t row) {
                                                  return item_at(tran.values, width, row, item);
                                              }));
    }
    return sheet;
}

Sheet ac_sheet(const PrintedColumns &printed, const AcResult &ac) {
    const std::size_t width = printed.width();
    Sheet sheet{"AC (.ac), " + std::to_string(ac.frequencies.size()) + " frequencies",
                "ac.csv",
                ac.frequencies.size(),
                {}};
    sheet.columns.push_back(number_column(Quantity::Abscissa, "", "frequency", "frequency",
                                          [&ac](std::size_t row) { return ac.frequencies[row]; }));
    for (const PrintedColumns::Item &item : printed.items) {
        const std::string name = item_name(printed, item);
        // Each column below holds its own copy of this function, so the difference against the
        // reference node is worked out anew for each cell.
        auto value = [&ac, width, item](std::size_t row) {
            return item_at(ac.values, width, row, item);
        };
        // `add` may capture by reference since it is called only within this loop; the function it
        // stores copies `value` and `part`, which must last as long as the sheet.
        auto add = [&](Quantity quantity, std::string label, std::string table_header,
                       std::string csv_header, double (*part)(std::complex<double>)) {
            sheet.columns.push_back(number_column(
                quantity, std::move(label), std::move(table_header), std::move(csv_header),
                [value, part](std::size_t row) { return part(value(row)); }));
        };
        const std::string written = written_item(printed, item);
        switch (item.form) {
        // A plain v() gives four CSV columns but only two in the table: the empty table headers
        // hide the real and imaginary parts. The other forms give one column, headed in both
        // outputs by the form as written.
        case PrintItem::Form::V:
            add(Quantity::Real, name, "", name + "_re", real_part);
            add(Quantity::Imaginary, name, "", name + "_im", imaginary_part);
            add(Quantity::MagnitudeDb, name, name + " dB", name + "_db", magnitude_db);
            add(Quantity::PhaseDeg, name, name + " deg", name + "_deg", phase_deg);
            break;
        case PrintItem::Form::Vm:
            add(Quantity::Magnitude, written, written, written, magnitude);
            break;
        case PrintItem::Form::Vp:
            add(Quantity::PhaseDeg, written, written, written, phase_deg);
            break;
        case PrintItem::Form::Vdb:
            add(Quantity::MagnitudeDb, written, written, written, magnitude_db);
            break;
        case PrintItem::Form::Vr:
            add(Quantity::Real, written, written, written, real_part);
            break;
        case PrintItem::Form::Vi:
            add(Quantity::Imaginary, written, written, written, imaginary_part);
            break;
        }
    }
    return sheet;
}

} // namespace

// These four use the column choice stored in the result itself, so they need no netlist.
Sheet op_sheet(const OpResult &op) {
    return op_sheet(op.columns, op);
}
Sheet dc_sheet(const DcResult &dc) {
    return dc_sheet(dc.columns, dc);
}
Sheet tran_sheet(const TranResult &tran) {
    return tran_sheet(tran.columns, tran);
}
Sheet ac_sheet(const AcResult &ac) {
    return ac_sheet(ac.columns, ac);
}

// These four work out the columns from the netlist for the given kind of analysis. The
// PrintedColumns made here is gone once the sheet is returned, so the builders must copy whatever
// their functions need from it.
Sheet op_sheet(const Netlist &netlist, const OpResult &op) {
    return op_sheet(printed_columns(netlist, AnalysisCard::Kind::Op), op);
}
Sheet dc_sheet(const Netlist &netlist, const DcResult &dc) {
    return dc_sheet(printed_columns(netlist, AnalysisCard::Kind::Dc), dc);
}
Sheet tran_sheet(const Netlist &netlist, const TranResult &tran) {
    return tran_sheet(printed_columns(netlist, AnalysisCard::Kind::Tran), tran);
}
Sheet ac_sheet(const Netlist &netlist, const AcResult &ac) {
    return ac_sheet(printed_columns(netlist, AnalysisCard::Kind::Ac), ac);
}

namespace {

// The pointers refer into `sheet.columns` and hold only while that vector is left unchanged.
std::vector<const Column *> table_columns(const Sheet &sheet) {
    std::vector<const Column *> columns;
    for (const Column &column : sheet.columns) {
        if (!column.table_header.empty()) {
            columns.push_back(&column);
        }
    }
    return columns;
}

// The order kept here is the column numbering of the CSV file, which csv_columns counts in the
// same way.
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
    // The first pass only measures. The second must get the same text for each cell, or the
    // padding below would wrap below zero, so the data mustn't change in between.
    for (std::size_t row = 0; row < sheet.rows; ++row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            width[c] = std::max(width[c], cell(*columns[c], row, format_brief).size());
        }
    }
    std::string text = sheet.heading + "\n";
    // Takes a function from column number to text, so that the header, the rule and the data rows
    // share the padding and the flushing.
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
        // `text` is emptied only between lines, so memory stays near one piece plus one line,
        // however many rows there are.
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
    // Writes what is left in the buffer and a blank line to set the table apart from what follows.
    out << text << "\n";
}

std::string table_text(const Sheet &sheet) {
    std::ostringstream text;
    write_table(sheet, text);
    return text.str();
}

// `write` gets the text in order, in pieces that end at the end of a row. When it returns false,
// writing stops and it isn't called again.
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
            if (!write(text)) {
                return;
            }
            text.clear();
        }
    }
    // The rest, which may be empty when the last row has just filled a piece; its answer no longer
    // matters.
    write(text);
}

// Writes rows numbered like the CSV file's columns but without a header line, thinned out unless
// `stairs` is set or `buckets` is 0. With `stairs` an extra row before each change makes straight
// lines draw as steps.
void write_plot_data(const Sheet &sheet, bool stairs, std::size_t buckets,
                     const std::function<bool(std::string_view)> &write) {
    const std::vector<const Column *> columns = csv_file_columns(sheet);
    const Column *step = nullptr;
    // Stays at the first column when the sheet has no abscissa.
    std::size_t abscissa = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c]->quantity == Quantity::Step) {
            step = columns[c];
        } else if (columns[c]->quantity == Quantity::Abscissa) {
            abscissa = c;
        }
    }
    // Only what a plot draws is written, with the digits a plot shows: the
    // step, the abscissa and the columns the table shows too; the others'
    // cells are empty, so that every column keeps its CSV file's number.
    std::vector<bool> drawn(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // A column of names has no number function, so it can't be drawn and has to be left out
        // here: row_text calls `number` for each drawn column.
        drawn[c] = columns[c]->quantity == Quantity::Step || c == abscissa ||
                   (!columns[c]->table_header.empty() && columns[c]->number);
    }
    std::string text;
    // `x_row` gives the abscissa and `row` everything else; they differ only for the corner points
    // of stairs.
    auto row_text = [&](std::size_t row, std::size_t x_row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) {
                text += ",";
            }
            if (!drawn[c]) {
                continue;
            }
            // Enough room: with 12 significant digits the longest number, with sign, point and
            // exponent, takes 19 characters.
            char digits[32];
            const double v = columns[c]->number(c == abscissa ? x_row : row);
            // The abscissa gets more digits, so that points close together on a long axis stay
            // apart.
            const auto end = std::to_chars(digits, digits + sizeof digits, v,
                                           std::chars_format::general, c == abscissa ? 12 : 7);
            text.append(digits, end.ptr);
        }
        text += "\n";
    };
    // A step's rows [begin, end) to draw: all of them, or in `buckets`
    // buckets of consecutive rows, the first and last row of the step and
    // of each bucket the rows where a drawn column is least and greatest,
    // so that no peak or dip is lost.
    std::vector<std::size_t> kept;
    auto keep = [&](std::size_t begin, std::size_t end) {
        kept.clear();
        const std::size_t rows = end - begin;
        // Stairs need each row, as each may be a corner. A step with no more than two rows per
        // bucket is kept whole, since a bucket's least and greatest could take up that many
        // anyway.
        if (stairs || buckets == 0 || rows <= 2 * buckets) {
            for (std::size_t row = begin; row < end; ++row) {
                kept.push_back(row);
            }
            return;
        }
        // Rounded up, so that there are never more buckets than asked for: 1000 rows in 300
        // buckets give (1000 + 299) / 300 = 4 rows each, hence 250 buckets.
        const std::size_t size = (rows + buckets - 1) / buckets;
        kept.push_back(begin);
        for (std::size_t from = begin; from < end; from += size) {
            const std::size_t to = std::min(from + size, end);
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (!drawn[c] || c == abscissa || columns[c]->quantity == Quantity::Step) {
                    continue;
                }
                // Among equal values the earliest row is kept, as both comparisons are strict; a
                // flat bucket gives its first row twice.
                std::size_t low = from, high = from;
                double low_value = columns[c]->number(from), high_value = low_value;
                for (std::size_t row = from + 1; row < to; ++row) {
                    const double v = columns[c]->number(row);
                    if (v < low_value) {
                        low = row;
                        low_value = v;
                    }
                    if (v > high_value) {
                        high = row;
                        high_value = v;
                    }
                }
                kept.push_back(low);
                kept.push_back(high);
            }
        }
        kept.push_back(end - 1);
        // One row can be the extreme of several columns, or also the first or last, and the
        // columns add their rows out of order. Sorting restores the order along the axis, and
        // std::unique, which needs sorted input, drops the repeats.
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    };
    for (std::size_t begin = 0; begin < sheet.rows;) {
        // Finds the run of rows with the same step number: steps 1, 1, 2 give [0, 2) and [2, 3).
        // Without a step column the whole sheet is one run.
        std::size_t end = begin + 1;
        while (end < sheet.rows && (step == nullptr || step->number(end) == step->number(begin))) {
            ++end;
        }
        if (begin > 0) {
            text += "\n"; // a new step: a new block, not joined to the last
        }
        keep(begin, end);
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (stairs && k > 0) {
                // Points (0, 1) and (1, 5) come out as (0, 1), (1, 1), (1, 5): level first, then
                // up.
                row_text(kept[k - 1], kept[k]); // the previous value up to this row's time
            }
            row_text(kept[k], kept[k]);
            if (text.size() >= piece_bytes) {
                if (!write(text)) {
                    return;
                }
                text.clear();
            }
        }
        begin = end;
    }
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

// The returned sheet refers to `steps` and `labels`, so both must outlive it, as must the results
// behind the steps. `labels` goes in parallel with `steps`, and each label needs a value for every
// parameter.
Sheet stepped_sheet(const std::vector<Sheet> &steps, const std::vector<StepLabel> &labels,
                    const std::vector<std::string> &parameters) {
    Sheet sheet{
        steps.empty() ? "" : steps.front().heading, steps.empty() ? "" : steps.front().file, 0, {}};
    // first[s] is the first row of step s; a row's step is found by search.
    auto first = std::make_shared<std::vector<std::size_t>>();
    for (const Sheet &step : steps) {
        first->push_back(sheet.rows);
        sheet.rows += step.rows;
    }
    auto locate = [first](std::size_t row) {
        // upper_bound finds the first step that starts after the row, so the one before it holds
        // the row: with starts {0, 3, 5}, row 4 gives step 1, local row 1. A step without rows has
        // the same start as the next and is passed over: with {0, 3, 3}, row 3 gives step 2.
        const std::size_t s =
            static_cast<std::size_t>(std::upper_bound(first->begin(), first->end(), row) -
                                     first->begin()) -
            1;
        return std::make_pair(s, row - (*first)[s]);
    };
    sheet.columns.push_back(
        {Quantity::Step, "", "step", "step", nullptr, [locate, &labels](std::size_t row) {
             return static_cast<double>(labels[locate(row).first].number);
         }});
    for (std::size_t p = 0; p < parameters.size(); ++p) {
        sheet.columns.push_back({Quantity::Parameter, parameters[p], parameters[p], parameters[p],
                                 nullptr, [locate, &labels, p](std::size_t row) {
                                     return labels[locate(row).first].values[p];
                                 }});
    }
    // Without steps there is no column layout to copy; the sheet has its step and parameter
    // headers but no rows.
    if (steps.empty()) {
        return sheet;
    }
    for (std::size_t c = 0; c < steps.front().columns.size(); ++c) {
        Column column = steps.front().columns[c];
        for (const Sheet &step : steps) {
            // The count is compared first, because only then is it certain that column c exists in
            // this step.
            if (step.columns.size() != steps.front().columns.size() ||
                step.columns[c].csv_header != column.csv_header) {
                throw std::logic_error("the steps of a sweep have different columns");
            }
        }
        // A node may bear the name of a parameter or be called "step". The empty label spares the
        // operating point's "value" column, which isn't named after a node.
        if (column.quantity == Quantity::Value && !column.label.empty()) {
            std::vector<std::string> taken = parameters;
            taken.push_back("step");
            column.csv_header = qualified(column.csv_header, taken);
            column.table_header = qualified(column.table_header, taken);
        }
        // `column` is a copy from the first step, so its functions would read that step for all
        // rows; they are replaced by ones that find the row's own step first. Functions that are
        // null stay null, so that `cell` still tells names from numbers.
        if (column.name) {
            column.name = [locate, &steps, c](std::size_t row) {
                const auto [s, local] = locate(row);
                return steps[s].columns[c].name(local);
            };
        }
        if (column.number) {
            column.number = [locate, &steps, c](std::size_t row) {
                const auto [s, local] = locate(row);
                return steps[s].columns[c].number(local);
            };
        }
        sheet.columns.push_back(std::move(column));
    }
    return sheet;
}

// Numbers count from 1 over the columns that have a CSV header, as gnuplot counts them. For an AC
// sheet with one plain v() item, MagnitudeDb gives number 4, after the frequency and the real and
// imaginary parts. The last field tells whether the table shows the column too, which is also what
// write_plot_data goes by when it leaves cells empty.
std::vector<CsvColumn> csv_columns(const Sheet &sheet, Quantity quantity) {
    std::vector<CsvColumn> found;
    int number = 0;
    for (const Column &column : sheet.columns) {
        if (column.csv_header.empty()) {
            continue;
        }
        ++number;
        if (column.quantity == quantity) {
            found.push_back({number, column.label, !column.table_header.empty()});
        }
    }
    return found;
}

} // namespace tolvan
