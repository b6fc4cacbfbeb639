// A DC sweep's output: its sheet (the CSV file's columns, the second source
// first), its rawfile plot as ngspice names it, and its plot's curves, one
// per value of the second source.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/output/columns.h"
#include "host/output/plot.h"
#include "host/output/rawfile.h"

using namespace tolvan;

namespace {

// V1 swept fastest over 0 and 0.5, V2 over 1 and 2; two printed nodes.
DcResult nested() {
    DcResult dc;
    dc.sources = {"V1", "V2"};
    dc.sweep = {0.0, 0.5, 0.0, 0.5};
    dc.outer = {1.0, 1.0, 2.0, 2.0};
    dc.values = {0.0, 1.0, 1.0, 1.5, 0.0, 2.0, 2.0, 2.5};
    dc.iterations = {1, 1, 1, 1};
    dc.columns = {{"out", "s"}, {{PrintItem::Form::V, 1}, {PrintItem::Form::V, 0}}};
    return dc;
}

} // namespace

TEST(DcOutput, SheetHoldsTheSourcesThenThePrintItems) {
    const DcResult dc = nested();
    EXPECT_EQ(csv_text(dc_sheet(dc)), "v2,v1,s,out\n"
                                      "1,0,1,0\n"
                                      "1,0.5,1.5,1\n"
                                      "2,0,2,0\n"
                                      "2,0.5,2.5,2\n");
    DcResult single = nested();
    single.sources.pop_back();
    single.outer = {};
    EXPECT_EQ(csv_text(dc_sheet(single)).substr(0, 14), "v1,s,out\n0,1,0");
    EXPECT_EQ(table_text(dc_sheet(single)).substr(0, 26), "DC transfer (.dc), 4 point");
}

TEST(DcOutput, RawfilePlotIsTheDcTransferCharacteristic) {
    const DcResult dc = nested();
    const std::string text = rawfile_text("t", "d", {dc_raw_plot(dc)}, false);
    EXPECT_NE(text.find("Plotname: DC transfer characteristic\nFlags: real\nNo. Variables: 3\n"
                        "No. Points: 4\nVariables:\n\t0\tv(v-sweep)\tvoltage\n\t1\tv(out)\t"
                        "voltage\n\t2\tv(s)\tvoltage\nValues:\n 0\t0.0000000000000000e+00\n"
                        "\t0.0000000000000000e+00\n\t1.0000000000000000e+00\n"),
              std::string::npos)
        << text;
    // A swept current source's scale is a current.
    DcResult currents = nested();
    currents.sources[0] = "I1";
    const std::string swept = rawfile_text("t", "d", {dc_raw_plot(currents)}, false);
    EXPECT_NE(swept.find("Variables:\n\t0\ti(i-sweep)\tcurrent\n"), std::string::npos) << swept;
}

// One curve per printed column and value of V2, each keeping its own rows.
TEST(DcOutput, PlotDrawsACurvePerValueOfTheSecondSource) {
    const DcResult dc = nested();
    const Sheet sheet = dc_sheet(dc);
    const std::string script = gnuplot_script("t", std::nullopt, std::nullopt, std::nullopt,
                                              Plot{&sheet, "dc.csv", "dc.png"});
    std::istringstream lines(script);
    std::string plot;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("plot", 0) == 0) {
            EXPECT_TRUE(plot.empty()) << "a second plot: " << line;
            plot = line;
        }
    }
    EXPECT_EQ(plot, "plot 'dc.csv' using 2:(column(1) == 1 ? column(3) : 1/0) with lines title "
                    "'s v2=1', 'dc.csv' using 2:(column(1) == 2 ? column(3) : 1/0) with lines "
                    "title 's v2=2', 'dc.csv' using 2:(column(1) == 1 ? column(4) : 1/0) with "
                    "lines title 'out v2=1', 'dc.csv' using 2:(column(1) == 2 ? column(4) : 1/0) "
                    "with lines title 'out v2=2'");
    EXPECT_NE(script.find("set output 'dc.png'\n"), std::string::npos);
    EXPECT_NE(script.find("set xlabel 'v1'\n"), std::string::npos);
}
