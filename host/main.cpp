// tolvan: the reference host. Command line, then one run; every error is
// one line on stderr with an exit status that tells its kind.
#include <CLI/CLI.hpp>
#include <iostream>

#include "host/errors.h"
#include "host/platform.h"
#include "host/simulator.h"

// Exit status: 2 for a bad command line or InputError, 3 for JacobianMismatch, 1 for other
// exceptions, otherwise what run returns.
int main(int argc, char **argv) {
    CLI::App app{"tolvan: runs DC, transient and AC analyses of circuits of KORVEL model "
                 "instances. Without a netlist it runs its built-in example.",
                 "tolvan"};
    tolvan::RunOptions options;
    app.add_option("netlist", options.netlist, "SPICE-style netlist file");
    app.add_option("--library", options.library,
                   "model library to load (default: " + tolvan::platform::default_library_name() +
                       " beside the executable)");
    app.add_option("--csv", options.csv_dir, "write op.csv, tran.csv and ac.csv into DIR")
        ->type_name("DIR");
    app.add_option("--plot", options.plot_dir,
                   "draw tran.png and ac.png (with their CSV files) into DIR through gnuplot")
        ->type_name("DIR");
    app.add_flag("--trace", options.trace,
                 "print every host operation the model calls, with its arguments, in order");
    app.add_flag("--check-jacobian", options.check_jacobian,
                 "compare each Jacobian entry with a finite difference of the residual at the "
                 "first point of each analysis; exit 3 on a mismatch");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        // CallForHelp derives from ParseError, so it has to be caught first; exit prints the help
        // text and gives status 0.
        return app.exit(help);
    } catch (const CLI::ParseError &error) {
        std::cerr << "tolvan: " << error.what() << " (see tolvan --help)\n";
        return 2;
    }

    // An empty path counts as not given. The label records which case applied, so a load error
    // reads "--library x: ..." for a path the user chose and "library x: ..." for the default one.
    if (options.library.empty()) {
        const std::string dir = tolvan::platform::executable_directory();
        // When the executable's folder comes back empty, the current folder is used, giving "./"
        // plus the default name.
        options.library =
            (dir.empty() ? std::string(".") : dir) + "/" + tolvan::platform::default_library_name();
        options.library_label = "library " + options.library;
    } else {
        options.library_label = "--library " + options.library;
    }

    try {
        return tolvan::run(options, std::cout);
    } catch (const tolvan::InputError &error) {
        // Results already written to stdout are flushed first, so they come out before the error
        // line when both streams share a terminal.
        std::cout.flush();
        std::cerr << error.what() << "\n";
        return 2;
    } catch (const tolvan::JacobianMismatch &error) {
        std::cout.flush();
        std::cerr << error.what() << "\n";
        return 3;
    } catch (const std::exception &error) { // AnalysisError, HostFault
        std::cout.flush();
        std::cerr << error.what() << "\n";
        return 1;
    }
}
