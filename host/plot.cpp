/*
 * Builds the text of a gnuplot script that draws transient and AC curves from CSV data into PNG
 * images; it neither runs gnuplot nor writes a file. The script starts with settings common to
 * both plots, followed by a section for each plot that is given. Column numbers come from the
 * plot's sheet, and names and titles are quoted before they enter the script. The transient
 * section comes first because the AC section leaves its logarithmic axis and number format set.
 */
#include "host/plot.h"

#include <vector>

namespace tolvan {

// Inside single quotes gnuplot reads a doubled quote as one, so it's becomes 'it''s'.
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

// "plot" over every column of `quantity`, against the sheet's abscissa.
std::string plot_command(const Plot &plot, Quantity quantity, const char *style) {
    // at(0) throws when the sheet has no abscissa column, so no script with a wrong x column
    // results.
    const std::string x = std::to_string(csv_columns(*plot.sheet, Quantity::Abscissa).at(0).number);
    std::string command = "plot";
    const std::vector<CsvColumn> curves = csv_columns(*plot.sheet, quantity);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        // The data file is named again for each curve, with a comma only between curves: x column
        // 1 and curves in 2 and 3 give "using 1:2" and then "using 1:3".
        command += std::string(i > 0 ? "," : "") + " " + gnuplot_string(plot.data) + " using " + x +
                   ":" + std::to_string(curves[i].number) + " with " + style + " title " +
                   gnuplot_title(curves[i].node);
    }
    return command + "\n";
}

} // namespace

std::string gnuplot_script(const std::string &title, const std::optional<Plot> &tran,
                           const std::optional<Plot> &ac) {
    // The terminal is chosen when gnuplot runs the script, since only then is its list of
    // terminals known.
    std::string script = "set autoscale xfix\n"
                         "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
                         "  set terminal pngcairo size 1000,650 font 'sans,10' linewidth 1.5\n"
                         "} else {\n"
                         "  set terminal png size 1000,650\n"
                         "}\n"
                         "set datafile separator ','\n"
                         "set grid\n"
                         "set key outside right top\n";
    if (tran) {
        script += "set output " + gnuplot_string(tran->image) + "\n";
        script += "set title " + gnuplot_title(title + " - transient") + "\n";
        script += "set xlabel 'time (s)'\nset ylabel 'value'\nunset logscale x\n";
        script += plot_command(*tran, Quantity::Value, "steps");
        // Closes the image, so that it is complete before another section opens its own.
        script += "set output\n";
    }
    if (ac) {
        script += "set output " + gnuplot_string(ac->image) + "\n";
        script += "set multiplot layout 2,1 title " + gnuplot_title(title + " - AC") + "\n";
        // The multiplot already carries the title; a title left from the transient section would
        // repeat over both panels.
        script += "unset title\nset logscale x\nset format x '%g'\n"
                  "set xlabel 'frequency (Hz)'\n";
        script +=
            "set ylabel 'magnitude (dB)'\n" + plot_command(*ac, Quantity::MagnitudeDb, "lines");
        script += "set ylabel 'phase (deg)'\n" + plot_command(*ac, Quantity::PhaseDeg, "lines");
        // The multiplot has to end before its output is closed.
        script += "unset multiplot\nset output\n";
    }
    return script;
}

} // namespace tolvan
