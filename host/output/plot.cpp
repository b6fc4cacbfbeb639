#include "host/output/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

#include "host/text/numbers.h"

namespace tolvan {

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
    std::sort(curves.begin(), curves.end(),
              [](const CsvColumn &a, const CsvColumn &b) { return a.number < b.number; });
    return curves;
}

// "plot" over `curves`, against the sheet's abscissa. A stepped sheet is
// read from its blocks, a step each: up to most_curves_named curves each
// with its legend, beyond them a colour ramp by step number with the first
// step drawn apart in black, named.
std::string plot_command(const Plot &plot, const std::vector<CsvColumn> &curves,
                         const char *style) {
    const std::string x = std::to_string(csv_columns(*plot.sheet, Quantity::Abscissa).at(0).number);
    std::string command = "plot";
    const char *separator = " ";
    if (plot.steps == nullptr || plot.steps->empty()) {
        // A dash pattern of its own per curve: curves that coincide stay
        // visible.
        int dash = 0;
        for (const CsvColumn &curve : curves) {
            command += separator + gnuplot_string(plot.data) + " using " + x + ":" +
                       std::to_string(curve.number) + " with " + style + " title " +
                       gnuplot_title(curve.label) + " dt " + std::to_string(++dash);
            separator = ", ";
        }
        return command + "\n";
    }
    const std::string data = gnuplot_string(plot.steps_data);
    const std::size_t steps = plot.steps->size();
    if (steps * curves.size() <= most_curves_named) {
        for (const CsvColumn &curve : curves) {
            for (std::size_t k = 0; k < steps; ++k) {
                command += separator + data + " every :::" + std::to_string(k) +
                           "::" + std::to_string(k) + " using " + x + ":" +
                           std::to_string(curve.number) + " with lines title " +
                           gnuplot_title(curve.label + " " + (*plot.steps)[k].legend);
                separator = ", ";
            }
        }
        return command + "\n";
    }
    const std::string step = std::to_string(csv_columns(*plot.sheet, Quantity::Step).at(0).number);
    for (const CsvColumn &curve : curves) {
        command += separator + data + " using " + x + ":" + std::to_string(curve.number) + ":" +
                   step + " with lines lw 0.5 lc palette notitle";
        separator = ", ";
    }
    for (const CsvColumn &curve : curves) {
        command += ", " + data + " every :::0::0 using " + x + ":" + std::to_string(curve.number) +
                   " with lines lw 2 lc rgb 'black' title " +
                   gnuplot_title(curve.label + " " + plot.steps->front().legend);
    }
    return command + "\n";
}

// The colour ramp of a plot of many steps, and the key's note of how many
// there are; nothing for a plot whose curves are all named.
std::string ramp_settings(const Plot &plot, std::size_t curves) {
    if (plot.steps == nullptr || plot.steps->size() * curves <= most_curves_named) {
        return "unset colorbox\nset key notitle\n";
    }
    const std::size_t steps = plot.steps->size();
    const bool runs =
        !plot.steps->front().legend.empty() && plot.steps->front().legend.rfind("run ", 0) == 0;
    return "set palette rgbformulae 33,13,10\nset cbrange [" +
           std::to_string(plot.steps->front().number) + ":" +
           std::to_string(std::max(plot.steps->back().number, plot.steps->front().number + 1)) +
           "]\nset colorbox\nset cblabel 'step'\nset key title " +
           gnuplot_string(std::to_string(steps) + (runs ? " runs" : " steps")) + "\n";
}

// The abscissa's range over the sheet's rows, the positive values alone
// on a log axis: every panel of one plot spans the same range.
std::string x_range(const Plot &plot) {
    const std::vector<CsvColumn> abscissa = csv_columns(*plot.sheet, Quantity::Abscissa);
    const Column *column = nullptr;
    for (const Column &c : plot.sheet->columns) {
        if (c.quantity == Quantity::Abscissa && !c.csv_header.empty() && c.number) {
            column = &c;
        }
    }
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t row = 0; column != nullptr && row < plot.sheet->rows; ++row) {
        const double x = column->number(row);
        if (std::isfinite(x) && (!plot.log_x || x > 0.0)) {
            low = std::min(low, x);
            high = std::max(high, x);
        }
    }
    if (!(low < high)) {
        return "set autoscale x\n";
    }
    return "set xrange [" + format_double(low) + ":" + format_double(high) + "]\n";
}

// The measures' values of one column, those that were taken.
std::vector<double> taken(const Sheet &sheet, std::size_t number) {
    std::vector<double> values;
    int n = 0;
    for (const Column &column : sheet.columns) {
        if (column.csv_header.empty() || ++n != static_cast<int>(number)) {
            continue;
        }
        for (std::size_t row = 0; row < sheet.rows; ++row) {
            const std::string text =
                column.name ? column.name(row) : format_double(column.number(row));
            char *end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (!text.empty() && end != nullptr && *end == '\0' && std::isfinite(v)) {
                values.push_back(v);
            }
        }
    }
    return values;
}

// One measure's histogram over the runs: its values in bins of equal width
// between its least and greatest, boxes of the runs in each.
std::string histogram_command(const Plot &plot, const CsvColumn &column) {
    const std::vector<double> values = taken(*plot.sheet, static_cast<std::size_t>(column.number));
    if (values.empty()) {
        return "set xrange [0:1]\nset yrange [0:1]\nset label 1 'no run took this measure' at "
               "graph 0.5, graph 0.5 center\nplot NaN notitle\nunset label 1\n"
               "set autoscale y\n";
    }
    const auto [low_at, high_at] = std::minmax_element(values.begin(), values.end());
    const double low = *low_at, high = *high_at;
    const std::size_t bins = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(values.size())))), 1, 30);
    const double width = high > low ? (high - low) / static_cast<double>(bins)
                                    : std::max(std::abs(low) * 1e-3, 1e-300);
    const std::string w = format_double(width), l = format_double(low),
                      last = std::to_string(bins - 1);
    const std::string bin = "(b = floor((column(" + std::to_string(column.number) + ") - " + l +
                            ") / " + w + "), " + l + " + " + w + " * ((b > " + last + " ? " + last +
                            " : b) + 0.5))";
    return "set xrange [" + format_double(low - width) + ":" +
           format_double(low + width * (static_cast<double>(bins) + 1.0)) +
           "]\nset yrange [0:*]\nset boxwidth " + w + "\nplot " + gnuplot_string(plot.data) +
           " using " + bin + ":(1.0) smooth frequency with boxes fill solid 0.5 title " +
           gnuplot_title(column.label + " (" + std::to_string(values.size()) + " runs)") +
           "\nset autoscale y\n";
}

// The DC sweep's curves: per column, one per step and per value of the
// second source, the other rows undefined (1/0), as the steps' are.
std::string dc_plot_command(const Plot &plot, const std::vector<CsvColumn> &curves,
                            const std::vector<double> &outer_values) {
    const std::string x = std::to_string(csv_columns(*plot.sheet, Quantity::Abscissa).at(0).number);
    const std::vector<CsvColumn> outer = csv_columns(*plot.sheet, Quantity::Outer);
    const bool stepped = plot.steps != nullptr && !plot.steps->empty();
    const std::vector<StepLabel> unstepped(1);
    const std::vector<StepLabel> &steps = stepped ? *plot.steps : unstepped;
    const std::vector<double> one_outer(1);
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
    std::string script = "set autoscale xfix\n"
                         "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
                         "  set terminal pngcairo size " +
                         std::to_string(plot_width_pixels) +
                         ",650 font 'sans,10' linewidth 1.5\n"
                         "} else {\n"
                         "  set terminal png size " +
                         std::to_string(plot_width_pixels) +
                         ",650\n"
                         "}\n"
                         "set datafile separator ','\n"
                         "set grid\n"
                         "set key outside right top\n"
                         // A margin above and below the curves: none lies on the frame.
                         "set offsets 0, 0, graph 0.05, graph 0.05\n";
    if (dc) {
        // The second source's distinct values, in the order of the rows.
        std::vector<double> outer_values;
        const std::vector<CsvColumn> outer = csv_columns(*dc->sheet, Quantity::Outer);
        if (!outer.empty()) {
            const Column *column = nullptr;
            for (const Column &c : dc->sheet->columns) {
                column = c.quantity == Quantity::Outer ? &c : column;
            }
            for (std::size_t row = 0; row < dc->sheet->rows; ++row) {
                const double v = column->number(row);
                if (std::find(outer_values.begin(), outer_values.end(), v) == outer_values.end()) {
                    outer_values.push_back(v);
                }
            }
        }
        script += "set output " + gnuplot_string(dc->image) + "\n";
        script += "set title " + gnuplot_title(title + " - DC transfer") + "\n";
        script += "set xlabel " +
                  gnuplot_title(csv_columns(*dc->sheet, Quantity::Abscissa).at(0).label) +
                  "\nset ylabel 'voltage (V)'\nunset logscale x\nunset colorbox\nset key notitle\n";
        script += dc_plot_command(*dc, curves_of(*dc->sheet, {Quantity::Value}), outer_values);
        script += "set output\n";
    }
    if (tran) {
        script += "set output " + gnuplot_string(tran->image) + "\n";
        script += "set title " + gnuplot_title(title + " - transient") + "\n";
        script += "set xlabel 'time (s)'\nset ylabel 'voltage (V)'\nunset logscale x\n";
        const std::vector<CsvColumn> curves = curves_of(*tran->sheet, {Quantity::Value});
        script += x_range(*tran) + ramp_settings(*tran, curves.size());
        script += plot_command(*tran, curves, "lines");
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
            {"value (V)",
             curves_of(*ac->sheet, {Quantity::Magnitude, Quantity::Real, Quantity::Imaginary})},
        };
        std::size_t drawn = 0;
        std::string plots;
        for (const auto &panel : panels) {
            if (!panel.curves.empty()) {
                plots += "set ylabel '" + std::string(panel.ylabel) + "'\n" +
                         ramp_settings(*ac, panel.curves.size()) +
                         plot_command(*ac, panel.curves, "lines");
                ++drawn;
            }
        }
        script += "set output " + gnuplot_string(ac->image) + "\n";
        script += "set multiplot layout " + std::to_string(drawn) + ",1 title " +
                  gnuplot_title(title + " - AC") + "\n";
        script += std::string("unset title\n") +
                  (ac->log_x ? "set logscale x\n" : "unset logscale x\n") +
                  "set format x '%g'\nset xlabel 'frequency (Hz)'\n" + x_range(*ac);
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
        script += "unset title\nunset colorbox\nset key notitle\nset autoscale x\n";
        if (measures->histogram) {
            // Monte Carlo: how the runs' values of each measure spread.
            script += "unset logscale x\nset format x '% h'\nset ylabel 'runs'\n";
            for (const CsvColumn &column : columns) {
                script += "set xlabel " + gnuplot_title(column.label) + "\n" +
                          histogram_command(*measures, column);
            }
        } else {
            script += std::string(measures->log_x ? "set logscale x\n" : "unset logscale x\n") +
                      "set format x '% h'\nset xlabel " + gnuplot_title(parameter.label) + "\n";
            for (const CsvColumn &column : columns) {
                script += "set ylabel " + gnuplot_title(column.label) + "\nplot " +
                          gnuplot_string(measures->data) + " using " +
                          std::to_string(parameter.number) + ":" + std::to_string(column.number) +
                          " with linespoints title " + gnuplot_title(column.label) + "\n";
            }
        }
        script += "unset multiplot\nset output\n";
    }
    return script;
}

std::string gnuplot_fft_script(const std::string &title, const std::vector<Plot> &spectra) {
    std::string script;
    for (const Plot &spectrum : spectra) {
        // The DC bin has no place on a log axis: gnuplot leaves it out.
        script += "set output " + gnuplot_string(spectrum.image) + "\n";
        script += "set title " + gnuplot_title(title + " - " + spectrum.sheet->heading) + "\n";
        script += "set logscale x\nset format x '%g'\nset xlabel 'frequency (Hz)'\n"
                  "set ylabel 'magnitude (dB)'\n";
        // Its own frequency range: the plots before it set theirs.
        const std::vector<CsvColumn> curves = curves_of(*spectrum.sheet, {Quantity::MagnitudeDb});
        script += x_range(spectrum) + ramp_settings(spectrum, curves.size());
        script += plot_command(spectrum, curves, "lines");
        script += "set output\n";
    }
    return script;
}

} // namespace tolvan
