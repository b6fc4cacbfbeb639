// The gnuplot script that draws the transient and AC results from their CSV
// files. Pure text: running gnuplot is the output writer's part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/output/columns.h"

namespace tolvan {

// One plot: the sheet whose CSV file gnuplot reads from `data`, and the PNG
// file it writes to `image`.
struct Plot {
    const Sheet *sheet;
    std::string data;
    std::string image;
    // A stepped sheet's steps: one curve per step and column, its legend
    // beside the column's; null or empty: one curve per column.
    const std::vector<StepLabel> *steps = nullptr;
};

// The transient's step plot and the AC's panels (magnitude in dB, phase in
// degrees, and the forms on a linear scale, each when there is a column of
// it), with the columns taken from each sheet's CSV column list.
// With `measures`, a sweep of one parameter's measures sheet: each measure
// against the parameter. With `dc`, the DC sweep's values against the first
// swept source, one curve per value of the second (and per step).
std::string gnuplot_script(const std::string &title, const std::optional<Plot> &tran,
                           const std::optional<Plot> &ac,
                           const std::optional<Plot> &measures = std::nullopt,
                           const std::optional<Plot> &dc = std::nullopt);

// Each spectrum's plot (.fft): its magnitude in dB against frequency on a
// log axis, to be appended to gnuplot_script's (whose terminal it draws on).
std::string gnuplot_fft_script(const std::string &title, const std::vector<Plot> &spectra);

// `text` as a gnuplot string literal, and as one that shows its characters
// literally in a title (no enhanced-text markup).
std::string gnuplot_string(const std::string &text);
std::string gnuplot_title(const std::string &text);

} // namespace tolvan
