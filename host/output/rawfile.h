// Results as a SPICE3 rawfile, the format that waveform viewers and other
// simulators read: a text header per plot, then the values as text
// ("Values:") or as little-endian doubles ("Binary:").
#pragma once

#include <complex>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/analysis/analyses.h"
#include "host/netlist/netlist.h"

namespace tolvan {

// One plot: a table of `points` rows of variables.size() values. A complex
// plot writes every value, the scale too, as a (re, im) pair; a real plot
// writes the real parts.
struct RawPlot {
    std::string name; // "Operating Point", "Transient Analysis", "AC Analysis"
    bool complex = false;
    std::vector<std::string> variables; // "time", "v(out)", ...
    std::vector<std::string> types;     // "time", "frequency", "voltage", ...
    std::size_t points = 0;
    // Fills `row` with point `point`'s values, one per variable (it arrives
    // sized so).
    std::function<void(std::size_t point, std::vector<std::complex<double>> &row)> row;
};

// The rawfile's date line for `when`, in local time: "Tue Dec  1 09:05:03  2026".
std::string rawfile_date(std::time_t when);

// Writes the plots in order to `write`, in pieces of bounded size, and stops
// once `write` returns false. ASCII values carry 17 significant digits, so
// they read back as the same doubles.
void write_rawfile(const std::string &title, const std::string &date,
                   const std::vector<RawPlot> &plots, bool binary,
                   const std::function<bool(std::string_view)> &write);
std::string rawfile_text(const std::string &title, const std::string &date,
                         const std::vector<RawPlot> &plots, bool binary);

// Plots of the analyses' results, one variable per printed node ("v(name)")
// after the scale, named as the result's columns are (PrintedColumns). They
// refer to the result: they must not outlive it.
RawPlot op_raw_plot(const OpResult &op);
// "DC transfer characteristic": the first swept source's value as the scale
// "v(v-sweep)", as ngspice names it; a nested sweep's points all in one plot.
RawPlot dc_raw_plot(const DcResult &dc);
RawPlot tran_raw_plot(const TranResult &tran);
RawPlot ac_raw_plot(const AcResult &ac);
// The same with the printed nodes of `netlist` instead of the result's.
RawPlot op_raw_plot(const Netlist &netlist, const OpResult &op);
RawPlot dc_raw_plot(const Netlist &netlist, const DcResult &dc);
RawPlot tran_raw_plot(const Netlist &netlist, const TranResult &tran);
RawPlot ac_raw_plot(const Netlist &netlist, const AcResult &ac);

} // namespace tolvan
