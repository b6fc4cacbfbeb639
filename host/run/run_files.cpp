/*
 * Turns the results of a run's steps into sheets, spectra and rawfile plots and hands them to the
 * output writer in one call. Results are first collected per analysis from the steps that
 * completed, then each analysis's sheets are combined into one, or the single sheet is moved when
 * the run is not stepped. The measures' sheet and the rawfile writer refer back to the plan and to
 * local data, so these must stay alive until the writer returns. The return value also reflects
 * failed steps, not just whether the writing worked.
 */
#include "host/run/run_files.h"

#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/output/columns.h"
#include "host/output/fourier.h"
#include "host/output/output.h"
#include "host/output/rawfile.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// The measures of every step as a sheet: meas.csv.
Sheet measure_sheet(const Steps &steps, const std::vector<std::string> &parameters,
                    const std::vector<std::string> &measures) {
    // One row per step, failed ones included. The column functions hold a reference to `steps` and
    // read it when called, so the sheet must not outlive the steps.
    Sheet sheet{"Measures", "meas.csv", steps.size(), {}};
    sheet.columns.push_back({Quantity::Step, "", "step", "step", nullptr, [&steps](std::size_t r) {
                                 return static_cast<double>(steps[r]->label.number);
                             }});
    for (std::size_t p = 0; p < parameters.size(); ++p) {
        // Parameter p is the p-th value of the step's label, so names and values must be in the
        // same order: with parameters R and run, the values 1000 and 2 mean R=1000 in run 2.
        sheet.columns.push_back({Quantity::Parameter, parameters[p], parameters[p], parameters[p],
                                 nullptr,
                                 [&steps, p](std::size_t r) { return steps[r]->label.values[p]; }});
    }
    for (std::size_t m = 0; m < measures.size(); ++m) {
        const std::string &name = measures[m];
        // A measure that could not be taken leaves its cell empty.
        sheet.columns.push_back({Quantity::Value, name, name, name,
                                 [&steps, m](std::size_t r) {
                                     const std::optional<double> &v = steps[r]->measures[m];
                                     return v ? format_double(*v) : std::string();
                                 },
                                 nullptr});
    }
    return sheet;
}

} // namespace

int write_run_files(const RunPlan &plan, const RunOptions &options, ModuleSet &modules,
                    std::ostream &diagnostics, bool failed_run) {
    std::vector<const Step *> done;
    const Steps &steps = plan.steps;
    for (const auto &step : steps) {
        if (step->failure.empty()) {
            done.push_back(step.get());
        }
    }
    const bool failed = done.size() != steps.size();
    // No file asked for: no sheets either (a sheet has columns per printed
    // node, a rawfile's plot its variables).
    if (options.csv_dir.empty() && options.plot_dir.empty() && options.raw_file.empty()) {
        // With no files to write, the status still tells of failure: 1 when one step of three
        // failed, 0 when all three completed.
        return done.empty() || failed || failed_run ? 1 : 0;
    }

    OutputSheets output;
    output.title = plan.title;
    // One sheet per analysis and step, then the steps' sheets as one.
    std::vector<Sheet> op_steps, dc_steps, tran_steps, ac_steps;
    // Labels follow the order of `done`, as the sheets do. They are matched up when combined, so
    // label i has to belong to sheet i.
    std::vector<StepLabel> labels;
    std::vector<RawPlot> raw_plots;
    for (const Step *step : done) {
        labels.push_back(step->label);
        if (step->results.op) {
            op_steps.push_back(op_sheet(*step->results.op));
            raw_plots.push_back(op_raw_plot(*step->results.op));
        }
        if (step->results.dc) {
            dc_steps.push_back(dc_sheet(*step->results.dc));
            raw_plots.push_back(dc_raw_plot(*step->results.dc));
        }
        if (step->results.tran) {
            // A complete transient takes precedence; the partial one is used only in a failed run,
            // under a file name of its own.
            tran_steps.push_back(tran_sheet(*step->results.tran));
            raw_plots.push_back(tran_raw_plot(*step->results.tran));
        } else if (failed_run && step->partial_tran) {
            tran_steps.push_back(tran_sheet(*step->partial_tran));
            tran_steps.back().file = "tran.partial.csv";
            raw_plots.push_back(tran_raw_plot(*step->partial_tran));
            raw_plots.back().name += " (stopped at t = " + format_double(step->stopped_at) + ")";
        }
        if (step->results.ac) {
            ac_steps.push_back(ac_sheet(*step->results.ac));
            raw_plots.push_back(ac_raw_plot(*step->results.ac));
        }
    }
    // Each .fft card's spectrum of each step's transient, as the nominal
    // netlist's card reads it.
    const std::vector<FftCard> &ffts = plan.ffts;
    // A deque leaves its elements in place as it grows at the end, so a reference to one spectrum
    // stays valid while later ones are added. A vector could move them.
    std::deque<Spectrum> spectra;
    std::vector<std::vector<Sheet>> fft_steps(ffts.size());
    for (const Step *step : done) {
        // Only complete transients get a spectrum; a partial one is passed over here. The outer
        // index of `fft_steps` is the card, the inner one the step.
        if (!step->results.tran) {
            continue;
        }
        for (std::size_t k = 0; k < ffts.size(); ++k) {
            const std::string &node = plan.fft_nodes[k];
            const Spectrum &s = spectra.emplace_back(spectrum(ffts[k], *step->results.tran));
            fft_steps[k].push_back(
                fft_sheet(ffts[k], s, node, fft_file_stem(k, ffts.size()) + ".csv"));
            raw_plots.push_back(fft_raw_plot(s, node));
        }
    }
    // An analysis without sheets gives no value, which leaves its output unset. This empties the
    // vector's only sheet in an unstepped run, so each vector is combined once.
    auto combine = [&](std::vector<Sheet> &sheets) -> std::optional<Sheet> {
        if (sheets.empty()) {
            return std::nullopt;
        }
        // One step's sheet is moved, not copied: a sheet has columns per
        // printed node.
        return plan.stepped ? stepped_sheet(sheets, labels, plan.parameters)
                            : std::move(sheets.front());
    };
    output.op = combine(op_steps);
    output.dc = combine(dc_steps);
    output.tran = combine(tran_steps);
    output.ac = combine(ac_steps);
    for (std::vector<Sheet> &sheets : fft_steps) {
        if (std::optional<Sheet> sheet = combine(sheets)) {
            output.spectra.push_back(std::move(*sheet));
        }
    }
    if (plan.stepped) {
        output.steps = labels;
    }
    output.ac_log_x = plan.ac_log_x;
    output.measures_log_x = plan.measures_log_x;
    output.monte_carlo = plan.monte_carlo;
    if (!plan.measures.empty()) {
        // Takes all steps rather than `done`, so row numbers here run over the whole plan.
        output.meas = measure_sheet(steps, plan.parameters, plan.measures);
    }
    const std::string date = rawfile_date(std::time(nullptr));
    // Captures by reference: the title, date, plots and options are read when the writer calls
    // this, which has to happen before the function returns.
    output.raw = [&](const std::function<bool(std::string_view)> &write) {
        write_rawfile(output.title, date, raw_plots, !options.raw_ascii, write);
    };
    if (done.empty()) {
        return 1;
    }
    std::string raw_file = options.raw_file;
    if (failed_run) {
        // Spectra and measures do not count here: without a sheet from one of these four analyses
        // a failed run writes nothing.
        if (!output.op && !output.dc && !output.tran && !output.ac) {
            return 1;
        }
        output.meas.reset(); // measures are taken of a run that completed
        if (!raw_file.empty()) {
            std::filesystem::path path(raw_file);
            const std::string extension = path.extension().string();
            // Puts the mark before the last extension: out.raw becomes out.partial.raw, and a name
            // without an extension, out, becomes out.partial. The folder stays the same.
            path.replace_filename(path.stem().string() + ".partial" + extension);
            raw_file = path.string();
        }
    }
    std::vector<std::string> inputs = modules.files();
    inputs.insert(inputs.end(), plan.inputs.begin(), plan.inputs.end());
    const int status = write_output_files(
        {options.csv_dir, options.plot_dir, raw_file, std::move(inputs)}, output, diagnostics);
    // The files of the completed steps have been handed to the writer by now, but a failed step
    // still makes the result 1, whatever the writer returned.
    return failed || failed_run ? 1 : status;
}

} // namespace tolvan
