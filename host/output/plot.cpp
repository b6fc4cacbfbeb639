/*
 * Builds gnuplot scripts as plain strings. gnuplot_script writes the shared settings, then one
 * section per plot it is given, in the order DC, transient, AC, measures; gnuplot_fft_script
 * writes further sections that rely on those settings. Column numbers and labels come from each
 * sheet's CSV column list, so a script matches the data file it reads. gnuplot keeps its state
 * from one section to the next, so the order of the sections matters, and each one sets or clears
 * what an earlier one may have left behind.
 */
#include "host/output/plot.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "host/text/numbers.h"

namespace tolvan {

// Inside single quotes gnuplot takes a backslash as it stands, and a quote is written by doubling
// it: it's becomes 'it''s'. An empty text gives ''.
std::string gnuplot_string(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

// Puts two backslashes before each markup character and then quotes the result, so n_1 has them
// before its underscore. For text that gnuplot draws; file names go through gnuplot_string alone,
// as extra backslashes would change the path.
std::string gnuplot_title(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '_' || c == '^' || c == '{' || c == '}' || c == '@' || c == '&' || c == '~') {
            escaped += "\\\\";
        }
        escaped += c;
    }
    return gnuplot_string(escaped);
}

namespace {

// The columns that hold any of `quantities`, in CSV file order. Only those
// the table shows: the plot draws what the table prints (not the real and
// imaginary parts that the CSV file keeps of each v(node)).
std::vector<CsvColumn> curves_of(const Sheet &sheet, std::initializer_list<Quantity> quantities) {
    std::vector<CsvColumn> curves;
    for (Quantity quantity : quantities) {
        for (const CsvColumn &column : csv_columns(sheet, quantity)) {
            if (column.in_table) {
                curves.push_back(column);
            }
        }
    }
    // The loop gathers quantity by quantity, so columns of different quantities come out of order:
    // real parts in columns 2 and 4 and a magnitude in 3 arrive as 3, 2, 4 when magnitudes are
    // asked for first.
    std::sort(curves.begin(), curves.end(),
              [](const CsvColumn &a, const CsvColumn &b) { return a.number < b.number; });
    return curves;
}

// "plot" over `curves`, against the sheet's abscissa.
std::string plot_command(const Plot &plot, const std::vector<CsvColumn> &curves,
                         const char *style) {
    // The number goes straight into "using", where gnuplot counts columns from 1 and 0 means the
    // row number. at(0) throws std::out_of_range for a sheet without an abscissa column.
    const std::string x = std::to_string(csv_columns(*plot.sheet, Quantity::Abscissa).at(0).number);
    std::string command = "plot";
    // A space before the first curve and a comma before the later ones keep all curves in one plot
    // command; a second command would start a new picture.
    const char *separator = " ";
    if (plot.steps == nullptr || plot.steps->empty()) {
        for (const CsvColumn &curve : curves) {
            command += separator + gnuplot_string(plot.data) + " using " + x + ":" +
                       std::to_string(curve.number) + " with " + style + " title " +
                       gnuplot_title(curve.label);
            separator = ", ";
        }
        return command + "\n";
    }
    // One curve per step: the other steps' rows are undefined (1/0), which
    // gnuplot leaves out without joining across them.
    const std::string step = std::to_string(csv_columns(*plot.sheet, Quantity::Step).at(0).number);
    // With x in column 2, the step in column 1 and a curve in column 3, step 2 gives 2:(column(1)
    // == 2 ? column(3) : 1/0). Inside the parentheses a bare 3 would be the constant, hence
    // column(3). Two columns over three steps make six curves, grouped by column.
    for (const CsvColumn &curve : curves) {
        for (const StepLabel &label : *plot.steps) {
            command += separator + gnuplot_string(plot.data) + " using " + x + ":(column(" + step +
                       ") == " + std::to_string(label.number) + " ? column(" +
                       std::to_string(curve.number) + ") : 1/0) with " + style + " title " +
                       gnuplot_title(curve.label + " " + label.legend);
            separator = ", ";
        }
    }
    return command + "\n";
}

// The DC sweep's curves: per column, one per step and per value of the
// second source, the other rows undefined (1/0), as the steps' are.
std::string dc_plot_command(const Plot &plot, const std::vector<CsvColumn> &curves,
                            const std::vector<double> &outer_values) {
    const std::string x = std::to_string(csv_columns(*plot.sheet, Quantity::Abscissa).at(0).number);
    const std::vector<CsvColumn> outer = csv_columns(*plot.sheet, Quantity::Outer);
    const bool stepped = plot.steps != nullptr && !plot.steps->empty();
    // One default entry makes the loop over steps run once for a sheet without steps. Its fields
    // are not read, as each use is guarded by `stepped`. The same holds for `one_outer` and the
    // second source.
    const std::vector<StepLabel> unstepped(1);
    const std::vector<StepLabel> &steps = stepped ? *plot.steps : unstepped;
    const std::vector<double> one_outer(1);
    // When the sheet has an outer column, `outer_values` must hold its values: an empty list would
    // leave the loops without a curve.
    const std::vector<double> &outers = outer.empty() ? one_outer : outer_values;
    std::string command = "plot";
    const char *separator = " ";
    for (const CsvColumn &curve : curves) {
        for (const StepLabel &label : steps) {
            for (double value : outers) {
                std::string condition, title = curve.label;
                if (stepped) {
                    condition =
                        "column(" +
                        std::to_string(csv_columns(*plot.sheet, Quantity::Step).at(0).number) +
                        ") == " + std::to_string(label.number);
                    title += " " + label.legend;
                }
                // Rows are picked by exact equality, so the text written here has to read back as
                // the very number in the CSV cell; the shorter format_brief serves the legend
                // only. With step 2 in column 1 and 5 in column 3 the condition is column(1) == 2
                // && column(3) == 5.
                if (!outer.empty()) {
                    condition += (condition.empty() ? "" : " && ") + std::string("column(") +
                                 std::to_string(outer[0].number) + ") == " + format_double(value);
                    title += " " + outer[0].label + "=" + format_brief(value);
                }
                const std::string y = std::to_string(curve.number);
                command +=
                    separator + gnuplot_string(plot.data) + " using " + x + ":" +
                    (condition.empty() ? y : "(" + condition + " ? column(" + y + ") : 1/0)") +
                    " with lines title " + gnuplot_title(title);
                separator = ", ";
            }
        }
    }
    return command + "\n";
}

} // namespace

std::string gnuplot_script(const std::string &title, const std::optional<Plot> &tran,
                           const std::optional<Plot> &ac, const std::optional<Plot> &measures,
                           const std::optional<Plot> &dc) {
    // strstrt gives 0 when the text is not found, so an installation without pngcairo falls back
    // to the png terminal. xfix ends the x axis at the data instead of the next tic. The comma
    // separator is needed before any plot command reads a CSV file.
    std::string script = "set autoscale xfix\n"
                         "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
                         "  set terminal pngcairo size 1000,650 font 'sans,10' linewidth 1.5\n"
                         "} else {\n"
                         "  set terminal png size 1000,650\n"
                         "}\n"
                         "set datafile separator ','\n"
                         "set grid\n"
                         "set key outside right top\n";
    if (dc) {
        // The second source's distinct values, in the order of the rows.
        std::vector<double> outer_values;
        const std::vector<CsvColumn> outer = csv_columns(*dc->sheet, Quantity::Outer);
        if (!outer.empty()) {
            // csv_columns gives positions in the file, but reading the values takes the sheet's
            // own Column. The pointer is set by the time it is used, because this branch requires
            // an outer column.
            const Column *column = nullptr;
            for (const Column &c : dc->sheet->columns) {
                column = c.quantity == Quantity::Outer ? &c : column;
            }
            for (std::size_t row = 0; row < dc->sheet->rows; ++row) {
                const double v = column->number(row);
                // The linear search keeps the order of first appearance, which a sorted set would
                // lose: rows 10, 10, 5, 5 give 10, 5, and the legend follows that order.
                if (std::find(outer_values.begin(), outer_values.end(), v) == outer_values.end()) {
                    outer_values.push_back(v);
                }
            }
        }
        script += "set output " + gnuplot_string(dc->image) + "\n";
        script += "set title " + gnuplot_title(title + " - DC transfer") + "\n";
        script += "set xlabel " +
                  gnuplot_title(csv_columns(*dc->sheet, Quantity::Abscissa).at(0).label) +
                  "\nset ylabel 'value'\nunset logscale x\n";
        script += dc_plot_command(*dc, curves_of(*dc->sheet, {Quantity::Value}), outer_values);
        // A bare "set output" closes the PNG, so the image is complete before the next section
        // opens its own.
        script += "set output\n";
    }
    if (tran) {
        script += "set output " + gnuplot_string(tran->image) + "\n";
        script += "set title " + gnuplot_title(title + " - transient") + "\n";
        script += "set xlabel 'time (s)'\nset ylabel 'value'\nunset logscale x\n";
        script += plot_command(*tran, curves_of(*tran->sheet, {Quantity::Value}), "lines");
        script += "set output\n";
    }
    if (ac) {
        // One panel per kind of value there is a column of, top to bottom:
        // decibels, degrees, then the forms on a linear scale (vm, vr, vi).
        const struct {
            const char *ylabel;
            std::vector<CsvColumn> curves;
        } panels[] = {
            {"magnitude (dB)", curves_of(*ac->sheet, {Quantity::MagnitudeDb})},
            {"phase (deg)", curves_of(*ac->sheet, {Quantity::PhaseDeg})},
            {"value",
             curves_of(*ac->sheet, {Quantity::Magnitude, Quantity::Real, Quantity::Imaginary})},
        };
        // The layout line needs the number of panels before the first of them is drawn, so the
        // panels' text is gathered apart and appended after it. Decibel and phase columns without
        // linear ones give a layout of 2,1.
        std::size_t drawn = 0;
        std::string plots;
        for (const auto &panel : panels) {
            // A kind without columns is passed over: it would take up a row of the layout and
            // yield a plot command with no curve.
            if (!panel.curves.empty()) {
                plots += "set ylabel '" + std::string(panel.ylabel) + "'\n" +
                         plot_command(*ac, panel.curves, "lines");
                ++drawn;
            }
        }
        script += "set output " + gnuplot_string(ac->image) + "\n";
        script += "set multiplot layout " + std::to_string(drawn) + ",1 title " +
                  gnuplot_title(title + " - AC") + "\n";
        // Clears the title a DC or transient section has set, which would otherwise repeat above
        // each panel; the multiplot title stands in for it. The log axis and the %g format stay in
        // force after this section.
        script += "unset title\nset logscale x\nset format x '%g'\n"
                  "set xlabel 'frequency (Hz)'\n";
        script += plots;
        script += "unset multiplot\nset output\n";
    }
    if (measures) {
        // A measure that could not be taken is an empty cell: a missing point.
        const CsvColumn parameter = csv_columns(*measures->sheet, Quantity::Parameter).at(0);
        // One panel per measure: they have units of their own.
        const std::vector<CsvColumn> columns = csv_columns(*measures->sheet, Quantity::Value);
        script += "set output " + gnuplot_string(measures->image) + "\n";
        script += "set multiplot layout " + std::to_string(columns.size()) + ",1 title " +
                  gnuplot_title(title + " - measures") + "\n";
        // Undoes the log axis and the number format that the AC section leaves set.
        script += "unset title\nunset logscale x\nset format x '% h'\nset xlabel " +
                  gnuplot_title(parameter.label) + "\n";
        for (const CsvColumn &column : columns) {
            // linespoints marks each value, so one that stands between two missing points still
            // shows, where a plain line would draw nothing.
            script += "set ylabel " + gnuplot_title(column.label) + "\nplot " +
                      gnuplot_string(measures->data) + " using " +
                      std::to_string(parameter.number) + ":" + std::to_string(column.number) +
                      " with linespoints title " + gnuplot_title(column.label) + "\n";
        }
        script += "unset multiplot\nset output\n";
    }
    return script;
}

// Leaves out the terminal, separator, grid and key settings, so the text works only after
// gnuplot_script's. The title is set anew for each spectrum because the AC and measures sections
// unset it. No spectra give an empty string.
std::string gnuplot_fft_script(const std::string &title, const std::vector<Plot> &spectra) {
    std::string script;
    for (const Plot &spectrum : spectra) {
        // The DC bin has no place on a log axis: gnuplot leaves it out.
        script += "set output " + gnuplot_string(spectrum.image) + "\n";
        script += "set title " + gnuplot_title(title + " - " + spectrum.sheet->heading) + "\n";
        script += "set logscale x\nset format x '%g'\nset xlabel 'frequency (Hz)'\n"
                  "set ylabel 'magnitude (dB)'\n";
        script +=
            plot_command(spectrum, curves_of(*spectrum.sheet, {Quantity::MagnitudeDb}), "lines");
        script += "set output\n";
    }
    return script;
}

} // namespace tolvan
