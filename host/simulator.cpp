/*
 * Carries out one run from netlist to files: it reads the netlist, obtains the model's binding,
 * elaborates a host, runs the analysis cards in order and prints a table after each unless quiet.
 * The results gather in one record that is handed to the file writer at the end. Errors are not
 * caught here, so one thrown by any stage leaves before the files are written.
 */
#include "host/simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>

#include "host/analyses.h"
#include "host/embedded_example.h"
#include "host/errors.h"
#include "host/host.h"
#include "host/model_library.h"
#include "host/output.h"
#include "host/platform.h"

namespace tolvan {

namespace {

// How messages name the netlist read from standard input.
const char *const standard_input_name = "<stdin>";

// The netlist on standard input, read as read_netlist reads a file: at most
// one byte past the size limit, so that input that never ends is refused.
Netlist read_standard_input() {
    std::string text;
    std::size_t size = 0;
    const std::size_t chunk = std::size_t{1} << 20;
    // Cleared so that the message below cannot quote an error left by an earlier call.
    errno = 0;
    while (size <= netlist_size_limit && !std::feof(stdin) && !std::ferror(stdin)) {
        // The loop condition keeps `size` at or below the limit, so this subtraction cannot wrap;
        // at exactly the limit it asks for one more byte, which tells a full-size netlist from one
        // that is too large.
        const std::size_t want = std::min(chunk, netlist_size_limit + 1 - size);
        // Sized from the bytes really read, so after a short read the next one continues right
        // behind them.
        text.resize(size + want);
        size += std::fread(&text[size], 1, want, stdin);
    }
    const std::string name = standard_input_name;
    if (size > netlist_size_limit) {
        throw InputError(name + ": the netlist is larger than " +
                         std::to_string(netlist_size_limit >> 20) +
                         " MiB, the most this host reads");
    }
    if (std::ferror(stdin)) {
        throw InputError(name + ": cannot read the netlist" +
                         (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
    // Drops the zero bytes that the last resize added beyond what was read, before the parser sees
    // the text.
    text.resize(size);
    return parse_netlist(text, name);
}

Netlist read_run_netlist(const std::string &netlist) {
    if (netlist.empty()) {
        return parse_netlist(embedded_example_text, embedded_example_name);
    }
    if (netlist == "-") {
        return read_standard_input();
    }
    return read_netlist(netlist);
}

} // namespace

int run(const RunOptions &options, std::ostream &out, std::ostream &diagnostics) {
    const Netlist netlist = read_run_netlist(options.netlist);
    // `binding` may refer to what this library returns, so it is declared ahead of the host and
    // the analyses and thus destroyed after them.
    std::optional<ModelLibrary> library;
    const elab_funcs_record *binding = options.binding;
    if (binding == nullptr) {
        library.emplace(ModelLibrary::open(options.library, options.library_label));
        binding = &library->binding();
    }
    Host host(netlist, read_binding(*binding, options.library_label),
              options.trace ? &out : nullptr, diagnostics);

    if (!options.quiet) {
        out << netlist.title << "\n\n";
    }
    host.elaborate();

    AnalysisOptions analysis_options;
    analysis_options.check_jacobian = options.check_jacobian;
    analysis_options.solver.reltol = netlist.options.reltol;
    analysis_options.solver.abstol = netlist.options.abstol;
    analysis_options.solver.max_iterations = netlist.options.itl;
    analysis_options.check_out = &out;
    // Progress appears only when stderr is a terminal, which keeps it out of redirected output.
    analysis_options.progress = platform::stderr_is_terminal() ? &diagnostics : nullptr;
    Analyses analyses(host, analysis_options);
    // There is one slot for each kind of analysis: with two .tran cards both tables are printed,
    // but the second result replaces the first and is the one the files get.
    Results results;
    for (const AnalysisCard &card : netlist.analyses) {
        switch (card.kind) {
        case AnalysisCard::Kind::Op:
            results.op = analyses.op(card);
            if (!options.quiet) {
                print_op_table(out, netlist, *results.op);
            }
            break;
        case AnalysisCard::Kind::Tran:
            results.tran = analyses.tran(card);
            if (!options.quiet) {
                print_tran_table(out, netlist, *results.tran);
            }
            break;
        case AnalysisCard::Kind::Ac:
            results.ac = analyses.ac(card);
            if (!options.quiet) {
                print_ac_table(out, netlist, *results.ac);
            }
            break;
        }
        // Flushing here puts finished tables out before a later analysis can throw, and lets a
        // failed write show in the state of `out` tested below.
        out << std::flush;
    }

    // Files are written only once every analysis has succeeded, and not
    // after the tables failed to reach `out` (the caller says why).
    if (!out) {
        return 1;
    }
    return write_output_files({options.csv_dir, options.plot_dir, ""}, netlist, results, diagnostics);
}

} // namespace tolvan
