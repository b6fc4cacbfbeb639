/*
 * Writes a run's results as tables, CSV text, and a set of files: CSV sheets, PNG plots and a
 * rawfile. Results are first turned into sheets, from which the tables, CSV files and plots are
 * all made. The main writer stages its files, has gnuplot read the staged CSV files and fill the
 * staged images, drops the images if drawing failed, and then commits what is left in one step.
 * The check functions test the chosen folders and throw when an output path collides with another
 * file of the run.
 */
#include "host/output/output.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "host/os/system.h"
#include "host/output/columns.h"
#include "host/output/file_set.h"
#include "host/output/plot.h"
#include "host/text/errors.h"

namespace tolvan {

namespace fs = std::filesystem;

void print_op_table(std::ostream &out, const Netlist &netlist, const OpResult &op) {
    write_table(op_sheet(netlist, op), out);
}
void print_tran_table(std::ostream &out, const Netlist &netlist, const TranResult &tran) {
    write_table(tran_sheet(netlist, tran), out);
}
void print_ac_table(std::ostream &out, const Netlist &netlist, const AcResult &ac) {
    write_table(ac_sheet(netlist, ac), out);
}

std::string op_csv(const Netlist &netlist, const OpResult &op) {
    return csv_text(op_sheet(netlist, op));
}
std::string tran_csv(const Netlist &netlist, const TranResult &tran) {
    return csv_text(tran_sheet(netlist, tran));
}
std::string ac_csv(const Netlist &netlist, const AcResult &ac) {
    return csv_text(ac_sheet(netlist, ac));
}

// Two callbacks: whether gnuplot can be run, and running it on a script. write_output_files takes
// 0 from the second as success.
Gnuplot system_gnuplot() {
    return {[] { return os::program_available("gnuplot"); },
            [](const std::string &script) { return os::run_with_input("gnuplot", script); }};
}

// Fills in only the title and the four analysis sheets; an analysis without results leaves its
// sheet empty and so makes no file.
int write_output_files(const OutputFolders &folders, const Netlist &netlist, const Results &results,
                       std::ostream &diagnostics, const Gnuplot &gnuplot) {
    OutputSheets output;
    output.title = netlist.title.empty() ? netlist.file : netlist.title;
    if (results.op) {
        output.op = op_sheet(netlist, *results.op);
    }
    if (results.dc) {
        output.dc = dc_sheet(netlist, *results.dc);
    }
    if (results.tran) {
        output.tran = tran_sheet(netlist, *results.tran);
    }
    if (results.ac) {
        output.ac = ac_sheet(netlist, *results.ac);
    }
    return write_output_files(folders, output, diagnostics, gnuplot);
}

// Throws when the file is one of the names listed below in a folder that will be written, or one
// that the run reads. With --csv out, --raw out/tran.csv is refused.
void check_output_target(const OutputFolders &folders, const std::string &file,
                         const std::string &option) {
    // Every file that the folders of --csv and --plot may hold.
    static const char *const tables[] = {"op.csv", "dc.csv", "tran.csv", "ac.csv", "meas.csv"};
    static const char *const plots[] = {"dc.png", "tran.png", "ac.png", "meas.png"};
    std::error_code error;
    // Both sides are made absolute and canonical before they are compared, so out/../tran.csv and
    // tran.csv are one target. The weak form also takes a path whose last parts do not exist yet.
    const fs::path target = fs::weakly_canonical(fs::absolute(fs::path(file), error), error);
    auto clash = [&](const std::string &folder, const std::string &writer, const char *name) {
        if (folder.empty()) {
            return;
        }
        std::error_code ignored;
        if (fs::weakly_canonical(fs::absolute(fs::path(folder) / name, ignored), ignored) ==
            target) {
            throw OutputTargetError("tolvan: " + option + " " + file + ": " + writer + " writes " +
                                    name + " there");
        }
    };
    // The plot folder is tested for the tables too, because it gets its own copy of the CSV files
    // that the plots read.
    for (const char *name : tables) {
        clash(folders.csv, "--csv", name);
        clash(folders.plot, "--plot", name);
    }
    for (const char *name : plots) {
        clash(folders.plot, "--plot", name);
    }
    for (const std::string &input : folders.inputs) {
        // Compares the files themselves, not their names, so a link to an input is caught. With an
        // error code passed, a file that does not exist yet gives false instead of throwing.
        if (fs::equivalent(fs::path(file), input, error)) {
            throw OutputTargetError("tolvan: " + option + " " + file + ": the run reads that file");
        }
    }
}

void check_output_folders(const OutputFolders &folders) {
    if (!folders.csv.empty()) {
        check_output_folder(folders.csv, "--csv");
    }
    if (!folders.plot.empty()) {
        check_output_folder(folders.plot, "--plot");
    }
    if (folders.raw.empty()) {
        return;
    }
    const fs::path raw(folders.raw);
    // A bare file name has no parent path and stands for the current folder: x.raw gives ".",
    // out/x.raw gives "out".
    check_output_folder(raw.has_parent_path() ? raw.parent_path().string() : ".", "--raw");
    check_output_target(folders, folders.raw, "--raw");
}

namespace {

// Whether a spectrum's sheet has a finite decibel value at a frequency
// above 0.
bool has_decibels_off_dc(const Sheet &sheet) {
    // The first column of that quantity, or null, in which case the loop below reads no rows.
    const auto column = [&sheet](Quantity quantity) -> const Column * {
        for (const Column &c : sheet.columns) {
            if (c.quantity == quantity) {
                return &c;
            }
        }
        return nullptr;
    };
    const Column *f = column(Quantity::Abscissa), *db = column(Quantity::MagnitudeDb);
    for (std::size_t r = 0; f && db && r < sheet.rows; ++r) {
        // A magnitude of zero is minus infinity in decibels and does not count; one finite row is
        // enough.
        if (f->number(r) > 0.0 && std::isfinite(db->number(r))) {
            return true;
        }
    }
    return false;
}

// A plot's file: its sheet's CSV file's stem with .png (tran.png, or
// tran.partial.png for a transient that stopped part way).
std::string image_name(const Sheet &sheet) {
    return fs::path(sheet.file).stem().string() + ".png";
}

} // namespace

// Returns 1 when plots were wanted and could not be made, else 0; the CSV files and the rawfile
// are committed either way.
int write_output_files(const OutputFolders &folders, const OutputSheets &output,
                       std::ostream &diagnostics, const Gnuplot &gnuplot) {
    const std::optional<Sheet> &dc = output.dc, &tran = output.tran, &ac = output.ac;
    std::vector<const Sheet *> sheets;
    // The order here fixes each sheet's index, which data_of uses below to find its CSV file. The
    // pointers reach into output and are valid only as long as it is.
    for (const std::optional<Sheet> *sheet :
         {&output.op, &output.dc, &output.tran, &output.ac, &output.meas}) {
        if (*sheet) {
            sheets.push_back(&**sheet);
        }
    }
    for (const Sheet &sheet : output.spectra) {
        sheets.push_back(&sheet);
    }

    FileSet files;
    for (const std::string &input : folders.inputs) {
        files.protect(input);
    }
    // Returns the staged paths in the order of sheets. It runs once per folder, so with both
    // options given each sheet is staged twice.
    auto stage_csv = [&](const std::string &folder, const std::string &option) {
        make_output_folder(folder, option);
        std::vector<std::string> temporaries;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const Sheet &sheet = *sheets[i];
            temporaries.push_back(files.stage(
                folder, sheet.file,
                [&sheet](const std::function<bool(std::string_view)> &write) {
                    write_csv(sheet, write);
                },
                option));
        }
        return temporaries;
    };
    if (!folders.csv.empty()) {
        stage_csv(folders.csv, "--csv");
    }

    // The plots read the staged CSV files and draw into staged PNG files.
    std::string plot_failure;
    // Measures against the one swept parameter, when a sweep has one.
    const bool plot_measures =
        output.meas && !output.steps.empty() &&
        (output.monte_carlo || csv_columns(*output.meas, Quantity::Parameter).size() == 1);
    // A spectrum with no finite decibels off DC (a constant signal) has
    // nothing to draw on a log frequency axis: no plot of it.
    std::vector<const Sheet *> drawable;
    for (const Sheet &sheet : output.spectra) {
        if (has_decibels_off_dc(sheet)) {
            drawable.push_back(&sheet);
        }
    }
    // An operating point alone has nothing to draw: with --plot its CSV file is still written,
    // gnuplot is not asked for, and its absence is no failure.
    const bool plotting =
        !folders.plot.empty() && (dc || tran || ac || plot_measures || !drawable.empty());
    std::string spectrum_images; // " fft.png ..." for the message
    if (!folders.plot.empty()) {
        const std::vector<std::string> data = stage_csv(folders.plot, "--plot");
        if (plotting && !gnuplot.available()) {
            plot_failure = "tolvan: --plot: gnuplot is not installed; wrote the CSV files to " +
                           folders.plot + " but no plots";
        } else if (plotting) {
            // Looks a sheet up by its file name, so names must differ between sheets: the first
            // match wins.
            auto data_of = [&](const Sheet &sheet) {
                for (std::size_t i = 0; i < sheets.size(); ++i) {
                    if (sheets[i]->file == sheet.file) {
                        return data[i];
                    }
                }
                return std::string();
            };
            std::optional<Plot> dc_plot, tran_plot, ac_plot;
            std::vector<std::string> images;
            // A stepped sheet's rows in blocks, one per step, for gnuplot
            // alone: staged beside the plots and never committed.
            std::vector<std::string> plot_data;
            // Beyond the curves a legend names, a step's curve is drawn from
            // the extremes of one run of rows per 4 pixels of the plot's
            // width: what a ramp of many thin curves can show.
            const std::size_t buckets =
                output.steps.size() > most_curves_named ? plot_width_pixels / 4 : 0;
            auto blocks = [&](const Sheet &sheet, const char *name, bool stairs) {
                if (output.steps.empty()) {
                    return std::string();
                }
                plot_data.push_back(files.stage(
                    folders.plot, name,
                    [&sheet, stairs, buckets](const std::function<bool(std::string_view)> &write) {
                        write_plot_data(sheet, stairs, buckets, write);
                    },
                    "--plot"));
                return plot_data.back();
            };
            if (dc) {
                // Staged empty for gnuplot to fill; a size still at 0 after the run is how a
                // missing drawing is noticed.
                images.push_back(files.stage(folders.plot, "dc.png", "", "--plot"));
                dc_plot = Plot{&*dc, data_of(*dc), images.back(), &output.steps};
            }
            if (tran) {
                images.push_back(files.stage(folders.plot, image_name(*tran), "", "--plot"));
                tran_plot = Plot{&*tran, data_of(*tran), images.back(), &output.steps,
                                 blocks(*tran, "tran.plot-data", false)};
            }
            if (ac) {
                images.push_back(files.stage(folders.plot, image_name(*ac), "", "--plot"));
                ac_plot = Plot{&*ac,
                               data_of(*ac),
                               images.back(),
                               &output.steps,
                               blocks(*ac, "ac.plot-data", false),
                               output.ac_log_x};
            }
            std::optional<Plot> measures_plot;
            if (plot_measures) {
                images.push_back(files.stage(folders.plot, "meas.png", "", "--plot"));
                measures_plot =
                    Plot{&*output.meas,         data_of(*output.meas), images.back(), nullptr, "",
                         output.measures_log_x, output.monte_carlo};
            }
            std::vector<Plot> spectrum_plots;
            for (const Sheet *sheet : drawable) {
                const std::string image = image_name(*sheet);
                images.push_back(files.stage(folders.plot, image, "", "--plot"));
                const std::string stem = fs::path(sheet->file).stem().string();
                // The final true stands where the AC plot passes ac_log_x: a spectrum is always
                // drawn on a logarithmic frequency axis.
                spectrum_plots.push_back(Plot{sheet, data_of(*sheet), images.back(), &output.steps,
                                              blocks(*sheet, (stem + ".plot-data").c_str(), false),
                                              true});
                spectrum_images += " " + image;
            }
            // One run draws all the images, so its result does not tell which of them came out;
            // their sizes are tested as well.
            bool drawn = gnuplot.run(gnuplot_script(output.title, tran_plot, ac_plot, measures_plot,
                                                    dc_plot) +
                                     gnuplot_fft_script(output.title, spectrum_plots)) == 0;
            // Dropped whether or not the drawing worked, and before the commit, so that no block
            // file ends up among the results.
            for (const std::string &data_file : plot_data) {
                files.drop(data_file);
            }
            for (const std::string &image : images) {
                std::error_code error;
                // On failure file_size returns the largest value of its type, which is above 0, so
                // the error code must be tested too, and after the call that sets it.
                drawn = drawn && fs::file_size(image, error) > 0 && !error;
            }
            if (!drawn) {
                // One bad image drops them all: with tran.png drawn and ac.png empty neither is
                // kept, while the CSV files stay staged.
                for (const std::string &image : images) {
                    files.drop(image);
                }
                plot_failure =
                    "tolvan: --plot: gnuplot failed; the CSV files are in " + folders.plot;
            }
        }
    }

    if (!folders.raw.empty()) {
        const fs::path raw(folders.raw);
        const std::string folder = raw.has_parent_path() ? raw.parent_path().string() : ".";
        make_output_folder(folder, "--raw");
        files.stage(folder, raw.filename().string(), output.raw, "--raw");
    }
    // The messages come after this call, so they speak only of files already committed.
    files.commit();
    if (!folders.raw.empty()) {
        diagnostics << "Rawfile written to " << folders.raw << "\n";
    }
    if (!folders.csv.empty()) {
        diagnostics << "CSV files written to " << folders.csv << "\n";
    }
    // Reported last, since the rawfile and the CSV files have been written even when the plots
    // failed.
    if (!plot_failure.empty()) {
        diagnostics << plot_failure << "\n";
        return 1;
    }
    if (plotting) {
        // A transient and one drawable spectrum give "Plots written to out: tran.png fft.png"; a
        // spectrum with nothing to draw is not named.
        diagnostics << "Plots written to " << folders.plot << ":" << (dc ? " dc.png" : "")
                    << (tran ? " " + image_name(*tran) : "") << (ac ? " ac.png" : "")
                    << (plot_measures ? " meas.png" : "") << spectrum_images << "\n";
    }
    return 0;
}

} // namespace tolvan
