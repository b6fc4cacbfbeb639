// tolvan: the reference host. Command line, then one run; every error is
// one line on stderr with an exit status that tells its kind.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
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

int run_tolvan(const tolvan::Cluster &cluster, int argc, char **argv) {
    tolvan::os::handle_signals();
    tolvan::os::return_large_blocks();
    tolvan::StandardOutput stdout_buffer(tolvan::os::reserve_standard_descriptors());
    Discard discard;
    std::ostream out(cluster.root() ? static_cast<std::streambuf *>(&stdout_buffer) : &discard);
    std::ostream errors(cluster.root() ? std::cerr.rdbuf() : &discard);

    CLI::App app{"tolvan: runs DC, transient and AC analyses of circuits of KORVEL model "
                 "instances. Without a netlist it runs its built-in example.",
                 "tolvan"};
    const CLI::Validator path_value(check_path, "");
    tolvan::RunOptions options;
    app.set_version_flag("--version", "tolvan " TOLVAN_VERSION, "print the version and exit");
    app.add_option("netlist", options.netlist,
                   "SPICE-style netlist file; - reads it from standard input");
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
        ->check(CLI::PositiveNumber);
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
            tolvan::check_output_folders(
                {options.csv_dir, options.plot_dir, options.raw_file, std::move(inputs)});
        });
        status = tolvan::run(options, out, errors);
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
