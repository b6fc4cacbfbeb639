// tolvan: the reference host. Command line, then one run; every error is
// one line on stderr with an exit status that tells its kind.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <new>

#include "host/os/standard_output.h"
#include "host/os/system.h"
#include "host/output/file_set.h"
#include "host/output/output.h"
#include "host/run/cluster.h"
#include "host/run/rank_exchange.h"
#include "host/run/simulator.h"
#include "host/text/errors.h"

namespace {

// A path value: not empty, and not the next option taken as the value when
// the path was left out.
std::string check_path(std::string &value) {
    if (value.empty()) {
        return "the value is empty";
    }
    if (value[0] == '-') {
        return "needs a value before '" + value + "' (write ./" + value +
               " for a name that starts with '-')";
    }
    return {};
}

// A thread count: a whole number of at least 1.
std::string check_jobs(std::string &value) {
    const bool digits = !value.empty() && std::all_of(value.begin(), value.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || value.find_first_not_of('0') == std::string::npos) {
        return "must be a whole number of at least 1, not " + value;
    }
    errno = 0;
    const unsigned long long count = std::strtoull(value.c_str(), nullptr, 10);
    if (errno == ERANGE || count > std::numeric_limits<unsigned>::max()) {
        return "must be a whole number of at least 1 and at most " +
               std::to_string(std::numeric_limits<unsigned>::max()) + ", not " + value;
    }
    return {};
}

// Where models are looked for: beside the executable, then ../lib/korvel
// from it, then each folder of KORVEL_LIBRARY_PATH.
std::vector<std::string> model_search_path() {
    const std::string found = tolvan::os::executable_directory();
    const std::string dir = found.empty() ? std::string(".") : found;
    std::vector<std::string> folders = {dir, dir + "/../lib/korvel"};
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    if (const char *list = std::getenv("KORVEL_LIBRARY_PATH")) {
        const std::string text = list;
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find(separator, start);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (end > start) {
                folders.push_back(text.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    return folders;
}

// Exit status 141 (as for SIGPIPE) when the reader of a pipe has gone, with
// nothing said; 1 with a message for any other write error on stdout.
int standard_output_failed(int error) {
    if (error == EPIPE) {
        return 128 + 13;
    }
    std::cerr << "tolvan: cannot write the standard output: " << std::strerror(error) << "\n";
    return 1;
}

// Output that goes nowhere: the standard output and errors of every rank
// but 0 in a cluster, whose results and messages rank 0 prints.
class Discard : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize size) override { return size; }
};

// -o FILE: a folder that can hold it, and neither a file the run reads
// nor the rawfile.
void check_log_target(const std::string &file, const std::string &raw,
                      const std::vector<std::string> &inputs) {
    const std::filesystem::path path(file);
    tolvan::check_output_folder(path.has_parent_path() ? path.parent_path().string() : ".", "-o");
    std::error_code error;
    for (const std::string &input : inputs) {
        if (std::filesystem::equivalent(path, input, error)) {
            throw tolvan::InputError("tolvan: -o " + file + ": the run reads that file");
        }
    }
    if (!raw.empty() &&
        std::filesystem::weakly_canonical(std::filesystem::absolute(path), error) ==
            std::filesystem::weakly_canonical(std::filesystem::absolute(raw), error)) {
        throw tolvan::InputError("tolvan: -o " + file + ": --raw writes that file");
    }
}

// Writes the run's standard output text into `file`, whole or not at all.
void write_log(const std::string &file, const std::string &text,
               const tolvan::RunOptions &options) {
    const std::filesystem::path path(file);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    tolvan::FileSet files;
    for (const std::string &input : options.libraries) {
        files.protect(input);
    }
    if (!options.netlist.empty() && options.netlist != "-") {
        files.protect(options.netlist);
    }
    tolvan::make_output_folder(folder, "-o");
    files.stage(folder, path.filename().string(), text, "-o");
    files.commit();
}

// One run with its errors turned into the exit status: 2 for the input, 3
// for a Jacobian mismatch, 1 for a failed analysis.
int run_checked(const tolvan::Cluster &cluster, const tolvan::RunOptions &options,
                const std::string &output_file, bool &log_usable, std::ostream &out,
                std::ostream &errors) {
    int status = 0;
    try {
        // The output folders are known to be usable before any analysis runs
        // (rank 0 writes them; every rank learns whether they are).
        tolvan::settle(cluster, [&] {
            if (!cluster.root()) {
                return;
            }
            std::vector<std::string> inputs = options.libraries;
            if (!options.netlist.empty() && options.netlist != "-") {
                inputs.push_back(options.netlist);
            }
            if (!output_file.empty()) {
                check_log_target(output_file, options.raw_file, inputs);
                tolvan::check_output_target(
                    {options.csv_dir, options.plot_dir, options.raw_file, inputs}, output_file,
                    "-o");
            }
            tolvan::check_output_folders(
                {options.csv_dir, options.plot_dir, options.raw_file, std::move(inputs)});
            log_usable = !output_file.empty();
        });
        status = tolvan::run(options, out, errors);
    } catch (const tolvan::OutputTargetError &error) {
        out.flush();
        errors << error.what() << "\n";
        log_usable = false; // -o's file is one the run reads or writes
        return 2;
    } catch (const tolvan::InputError &error) {
        out.flush();
        errors << error.what() << "\n";
        return 2;
    } catch (const tolvan::JacobianMismatch &error) {
        out.flush();
        errors << error.what() << "\n";
        return 3;
    } catch (const std::bad_alloc &) {
        out.flush();
        errors << "tolvan: out of memory: the run needs more memory than the system gives it\n";
        return 1;
    } catch (const std::exception &error) { // AnalysisError, HostFault
        out.flush();
        errors << error.what() << "\n";
        return 1;
    }
    out.flush();
    return status;
}

int run_tolvan(const tolvan::Cluster &cluster, int argc, char **argv) {
    tolvan::os::handle_signals();
    tolvan::os::return_large_blocks();
    tolvan::StandardOutput stdout_buffer(tolvan::os::reserve_standard_descriptors());
    Discard discard;
    std::ostream out(cluster.root() ? static_cast<std::streambuf *>(&stdout_buffer) : &discard);
    std::ostream errors(cluster.root() ? std::cerr.rdbuf() : &discard);

    CLI::App app{"tolvan: runs DC, transient and AC analyses of circuits of KORVEL model "
                 "instances, from a netlist file or its built-in example (--example).",
                 "tolvan"};
    const CLI::Validator path_value(check_path, "");
    const CLI::Validator jobs_value(check_jobs, "");
    tolvan::RunOptions options;
    app.set_version_flag("--version", "tolvan " TOLVAN_VERSION, "print the version and exit");
    app.add_option("netlist", options.netlist,
                   "SPICE-style netlist file; - reads it from standard input");
    bool example = false;
    app.add_flag("--example", example, "run the built-in example instead of a netlist");
    bool batch = false;
    app.add_flag("-b,--batch", batch,
                 "batch mode, as in ngspice; tolvan always runs so, the flag changes nothing");
    std::string output_file;
    app.add_option("-o,--output", output_file,
                   "write what would be printed on the standard output (the title and the "
                   "tables) into FILE instead")
        ->type_name("FILE")
        ->check(path_value);
    app.add_option("--library", options.libraries,
                   "model library to load; may be repeated (default: " +
                       tolvan::os::default_library_name() + " from the search path)")
        ->type_name("PATH")
        ->allow_extra_args(false)
        ->check(path_value);
    app.add_option("--csv", options.csv_dir, "write op.csv, dc.csv, tran.csv and ac.csv into DIR")
        ->type_name("DIR")
        ->check(path_value);
    app.add_option(
           "--plot", options.plot_dir,
           "draw dc.png, tran.png and ac.png (with their CSV files) into DIR through gnuplot")
        ->type_name("DIR")
        ->check(path_value);
    app.add_option("-r,--raw", options.raw_file,
                   "write every analysis (of every step) into FILE, a SPICE3 rawfile")
        ->type_name("FILE")
        ->check(path_value);
    std::string raw_format = "binary";
    app.add_option("--raw-format", raw_format, "the rawfile's form: binary (default) or ascii")
        ->check(CLI::IsMember({"binary", "ascii"}));
    options.jobs = 0;
    app.add_option("-j,--jobs", options.jobs,
                   "threads for the steps of a sweep or Monte Carlo run and for the "
                   "frequencies of an AC sweep (default: one per core; the results are the "
                   "same for every number)")
        ->type_name("N")
        ->check(jobs_value);
    app.add_flag("--trace", options.trace,
                 "print every host operation the model calls, with its arguments, in order");
    app.add_flag("--check-jacobian", options.check_jacobian,
                 "compare each Jacobian entry with a finite difference of the residual at the "
                 "first point of each analysis; exit 3 on a mismatch");
    app.add_flag("-q,--quiet", options.quiet,
                 "print no title and no tables (files are written all the same)");
    try {
        app.parse(argc, argv);
        options.raw_ascii = raw_format == "ascii";
        if (!options.netlist.empty() && example) {
            errors << "tolvan: give a netlist or --example, not both\n";
            return 2;
        }
        if (options.netlist.empty() && !example) {
            errors << "tolvan: no netlist given: name a netlist file (- reads standard input), "
                      "or run the built-in example with tolvan --example\n";
            return 2;
        }
    } catch (const CLI::Success &help_or_version) {
        const int status = app.exit(help_or_version, out, errors);
        out.flush();
        return stdout_buffer.error() != 0 ? standard_output_failed(stdout_buffer.error()) : status;
    } catch (const CLI::ParseError &error) {
        errors << "tolvan: " << error.what() << " (see tolvan --help)\n";
        return 2;
    }

    options.search_path = model_search_path();
    if (cluster.size() > 1) {
        options.cluster = &cluster;
    }

    // -o: the standard output's text goes into a file, written at the end
    // of the run whether the run succeeded or not, once the file is known
    // to be one the run may write.
    std::stringbuf log;
    if (!output_file.empty() && cluster.root()) {
        out.rdbuf(&log);
    }
    bool log_usable = false;
    options.log_file = output_file;
    const int status = run_checked(cluster, options, output_file, log_usable, out, errors);
    if (log_usable) {
        try {
            write_log(output_file, log.str(), options);
        } catch (const tolvan::InputError &error) {
            errors << error.what() << "\n";
            return 2;
        }
    }
    out.flush();
    if (stdout_buffer.error() != 0) {
        return standard_output_failed(stdout_buffer.error());
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Under an MPI launcher, the ranks of the run; otherwise this process.
    const tolvan::Cluster cluster(argc, argv);
    const int status = run_tolvan(cluster, argc, argv);
    // Rank 0 reports for the run; the others end quietly, so that the
    // launcher's exit status is rank 0's.
    return cluster.root() ? status : 0;
}
