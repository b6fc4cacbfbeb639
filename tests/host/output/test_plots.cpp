// The plots of stepped and Monte Carlo runs: each data file read once per
// column however many steps there are, named curves only while they fit a
// legend, the axes that the sweep's kind asks for, histograms of a Monte
// Carlo run's measures, and the blocks gnuplot reads the steps from.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/output/columns.h"
#include "host/output/plot.h"

using namespace tolvan;

namespace {

const Netlist one_node = parse_netlist("one node\nV1 in 0 DC 1 AC 1\n"
                                       "X1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n.print out\n",
                                       "one.cir");

std::vector<std::string> plot_lines(const std::string &script) {
    std::vector<std::string> lines;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("plot ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::size_t count(const std::string &text, const std::string &word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++n;
    }
    return n;
}

// `steps` transients of one node, out = step number at both times.
struct SteppedTran {
    explicit SteppedTran(int steps) {
        for (int k = 1; k <= steps; ++k) {
            results.push_back(TranResult{{0.0, 1e-3}, {1.0, double(k)}, {1, 1}});
            labels.push_back(StepLabel{k, {double(k - 1)}, "run " + std::to_string(k - 1)});
        }
        for (const TranResult &r : results) {
            sheets.push_back(tran_sheet(one_node, r));
        }
        sheet = stepped_sheet(sheets, labels, {"run"});
    }
    std::vector<TranResult> results;
    std::vector<StepLabel> labels;
    std::vector<Sheet> sheets;
    Sheet sheet;
};

} // namespace

// However many steps, gnuplot reads the blocks' file a bounded number of
// times per column (the cost that made a 200-run plot take minutes), and
// beyond most_curves_named curves none but the first step is named.
TEST(Plots, StepsAreReadOncePerColumnAndNamedWhileTheyFit) {
    const struct {
        int steps;
        std::size_t reads, named;
        bool ramp;
    } cases[] = {
        {1, 1, 1, false},
        {10, 10, 10, false},
        {11, 2, 1, true},
        {200, 2, 1, true},
    };
    for (const auto &c : cases) {
        const SteppedTran run(c.steps);
        const std::string script = gnuplot_script(
            "t", Plot{&run.sheet, "tran.csv", "tran.png", &run.labels, "tran.blocks"},
            std::nullopt);
        const std::vector<std::string> plots = plot_lines(script);
        ASSERT_EQ(plots.size(), 1u) << c.steps;
        EXPECT_EQ(count(plots[0], "'tran.blocks'"), c.reads) << c.steps;
        EXPECT_EQ(count(plots[0], "'tran.csv'"), 0u) << c.steps;
        EXPECT_EQ(count(plots[0], " title "), c.named) << c.steps;
        EXPECT_EQ(count(script, "lc palette"), c.ramp ? 1u : 0u) << c.steps;
        EXPECT_EQ(count(script, "set key title '" + std::to_string(c.steps) + " runs'"),
                  c.ramp ? 1u : 0u)
            << c.steps;
        EXPECT_NE(plots[0].find("title 'out run 0'"), std::string::npos) << plots[0];
    }
}

// Every panel spans the abscissa's range, with a margin above and below
// the curves; .ac lin keeps a linear axis (and 0 Hz), the others a log one
// from the first positive frequency.
TEST(Plots, AxesFollowTheSweep) {
    const AcResult ac{{0.0, 10.0, 20.0}, {{1, 0}, {0.5, 0}, {0.25, 0}}, {1, 1, 1}};
    const Sheet sheet = ac_sheet(one_node, ac);
    const struct {
        bool log_x;
        std::string axis, range;
    } cases[] = {
        {false, "unset logscale x\n", "set xrange [0:20]\n"},
        {true, "set logscale x\n", "set xrange [10:20]\n"},
    };
    for (const auto &c : cases) {
        Plot plot{&sheet, "ac.csv", "ac.png"};
        plot.log_x = c.log_x;
        const std::string script = gnuplot_script("t", std::nullopt, plot);
        EXPECT_NE(
            script.find(c.axis + "set format x '%g'\nset xlabel 'frequency (Hz)'\n" + c.range),
            std::string::npos)
            << script;
        EXPECT_NE(script.find("set offsets 0, 0, graph 0.05, graph 0.05\n"), std::string::npos);
    }
    const SteppedTran one(1);
    Plot tran{&one.sheet, "tran.csv", "tran.png"};
    const std::string script = gnuplot_script("t", tran, std::nullopt);
    EXPECT_NE(script.find("set ylabel 'voltage (V)'\nunset logscale x\nset xrange [0:0.001]\n"),
              std::string::npos)
        << script;
    // A spectrum drawn after the transient takes its own (positive)
    // frequencies, not the transient's time range.
    Plot spectrum{&sheet, "fft.csv", "fft.png"};
    spectrum.log_x = true;
    const std::string fft = gnuplot_fft_script("t", {spectrum});
    EXPECT_NE(fft.find("set logscale x\n"), std::string::npos) << fft;
    EXPECT_NE(fft.find("set xrange [10:20]\n"), std::string::npos) << fft;
}

// A Monte Carlo run's measures: a histogram each, binned between the least
// and the greatest value taken; a measure no run took says so. A swept
// parameter's measures are drawn against it, on a log axis for dec and oct.
TEST(Plots, MeasuresAsHistogramsOrAgainstTheParameter) {
    const std::vector<std::optional<double>> values = {1.0, 3.0, std::nullopt, 2.0, 5.0};
    Sheet sheet{"Measures", "meas.csv", values.size(), {}};
    sheet.columns.push_back(
        {Quantity::Step, "", "step", "step", nullptr, [](std::size_t r) { return double(r + 1); }});
    sheet.columns.push_back({Quantity::Parameter, "run", "run", "run", nullptr,
                             [](std::size_t r) { return double(r); }});
    sheet.columns.push_back(
        {Quantity::Value, "m", "m", "m",
         [&](std::size_t r) { return values[r] ? std::to_string(*values[r]) : std::string(); },
         nullptr});
    sheet.columns.push_back({Quantity::Value, "none", "none", "none",
                             [](std::size_t) { return std::string(); }, nullptr});
    Plot histogram{&sheet, "meas.csv", "meas.png"};
    histogram.histogram = true;
    const std::string script = gnuplot_script("t", std::nullopt, std::nullopt, histogram);
    // Four values: two bins of width 2 from 1, the greatest in the last.
    EXPECT_NE(script.find("set xrange [-1:7]\nset yrange [0:*]\nset boxwidth 2\nplot 'meas.csv' "
                          "using (b = floor((column(3) - 1) / 2), 1 + 2 * ((b > 1 ? 1 : b) + "
                          "0.5)):(1.0) smooth frequency with boxes fill solid 0.5 title 'm (4 "
                          "runs)'\n"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("no run took this measure"), std::string::npos) << script;
    EXPECT_EQ(count(script, "set multiplot layout 2,1"), 1u);

    for (const bool log_x : {false, true}) {
        Plot against{&sheet, "meas.csv", "meas.png"};
        against.log_x = log_x;
        const std::string swept = gnuplot_script("t", std::nullopt, std::nullopt, against);
        EXPECT_EQ(count(swept, "smooth frequency"), 0u);
        EXPECT_EQ(count(swept, "plot 'meas.csv' using 2:3 with linespoints title 'm'"), 1u);
        EXPECT_EQ(count(swept, log_x ? "set logscale x\n" : "unset logscale x\n"), 1u) << swept;
    }
}

// The blocks file: the CSV rows without the header, a blank line between
// steps; as stairs, each value held until the next row's time.
TEST(Plots, BlocksHoldEachStepApart) {
    std::vector<TranResult> results;
    results.push_back(TranResult{{0.0, 1.0, 2.0}, {1.0, 2.0, 3.0}, {1, 1, 1}});
    results.push_back(TranResult{{0.0, 1.0, 2.0}, {4.0, 5.0, 6.0}, {1, 1, 1}});
    std::vector<StepLabel> labels = {{1, {10.0}, "k=10"}, {2, {20.0}, "k=20"}};
    std::vector<Sheet> sheets = {tran_sheet(one_node, results[0]),
                                 tran_sheet(one_node, results[1])};
    const Sheet sheet = stepped_sheet(sheets, labels, {"k"});
    for (const bool stairs : {false, true}) {
        std::string text;
        write_plot_data(sheet, stairs, 0, [&](std::string_view piece) {
            text += piece;
            return true;
        });
        EXPECT_EQ(text, stairs ? "1,10,0,1\n1,10,1,1\n1,10,1,2\n1,10,2,2\n1,10,2,3\n\n"
                                 "2,20,0,4\n2,20,1,4\n2,20,1,5\n2,20,2,5\n2,20,2,6\n"
                               : "1,10,0,1\n1,10,1,2\n1,10,2,3\n\n"
                                 "2,20,0,4\n2,20,1,5\n2,20,2,6\n");
    }
    // AC: the real and imaginary parts that the table does not show are
    // left empty; values with 7 digits, the frequency with 12.
    std::vector<AcResult> ac;
    ac.push_back(AcResult{{1.0 / 3.0}, {{0.1, 0.0}}, {1}});
    ac.push_back(AcResult{{1.0 / 3.0}, {{-1.0 / 3.0, 0.0}}, {1}});
    std::vector<Sheet> ac_sheets = {ac_sheet(one_node, ac[0]), ac_sheet(one_node, ac[1])};
    std::string text;
    write_plot_data(stepped_sheet(ac_sheets, labels, {"k"}), false, 0, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    EXPECT_EQ(text, "1,10,0.333333333333,,,-20,0\n\n2,20,0.333333333333,,,-9.542425,180\n");
}

// A step of many rows drawn from buckets keeps its first and last rows and
// each bucket's extremes: a one-row spike survives, and the rows are few.
TEST(Plots, ThinnedStepsKeepTheirExtremes) {
    std::vector<TranResult> results(1);
    for (int i = 0; i < 1000; ++i) {
        results[0].times.push_back(i);
        results[0].values.push_back(i == 437 ? 50.0 : i == 612 ? -50.0 : 1.0);
        results[0].iterations.push_back(1);
    }
    std::vector<StepLabel> labels = {{1, {}, ""}};
    std::vector<Sheet> sheets = {tran_sheet(one_node, results[0])};
    const Sheet sheet = stepped_sheet(sheets, labels, {});
    for (const std::size_t buckets : {std::size_t{0}, std::size_t{10}}) {
        std::string text;
        write_plot_data(sheet, false, buckets, [&](std::string_view piece) {
            text += piece;
            return true;
        });
        const std::size_t rows = count(text, "\n");
        EXPECT_EQ(rows, buckets == 0 ? 1000u : 13u) << buckets; // 10 x (first), spikes, last
        for (const char *row : {"1,0,1\n", "1,437,50\n", "1,612,-50\n", "1,999,1\n"}) {
            EXPECT_NE(text.find(row), std::string::npos) << row << buckets;
        }
    }
}
