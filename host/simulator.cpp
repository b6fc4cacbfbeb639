#include "host/simulator.h"

#include <optional>
#include <ostream>

#include "host/analyses.h"
#include "host/embedded_example.h"
#include "host/host.h"
#include "host/model_library.h"
#include "host/output.h"
#include "host/platform.h"

namespace tolvan {

int run(const RunOptions &options, std::ostream &out, std::ostream &diagnostics) {
    const Netlist netlist = options.netlist.empty()
                                ? parse_netlist(embedded_example_text, embedded_example_name)
                                : read_netlist(options.netlist);
    std::optional<ModelLibrary> library;
    const elab_funcs_record *binding = options.binding;
    if (binding == nullptr) {
        library.emplace(ModelLibrary::open(options.library, options.library_label));
        binding = &library->binding();
    }
    Host host(netlist, read_binding(*binding, options.library_label),
              options.trace ? &out : nullptr, diagnostics);

    out << netlist.title << "\n\n";
    host.elaborate();

    AnalysisOptions analysis_options;
    analysis_options.check_jacobian = options.check_jacobian;
    analysis_options.check_out = &out;
    analysis_options.progress = platform::stderr_is_terminal() ? &diagnostics : nullptr;
    Analyses analyses(host, analysis_options);
    Results results;
    for (const AnalysisCard &card : netlist.analyses) {
        switch (card.kind) {
        case AnalysisCard::Kind::Op:
            results.op = analyses.op(card);
            print_op_table(out, netlist, *results.op);
            break;
        case AnalysisCard::Kind::Tran:
            results.tran = analyses.tran(card);
            print_tran_table(out, netlist, *results.tran);
            break;
        case AnalysisCard::Kind::Ac:
            results.ac = analyses.ac(card);
            print_ac_table(out, netlist, *results.ac);
            break;
        }
        out << std::flush;
    }

    // Files are written only once every analysis has succeeded, and not
    // after the tables failed to reach `out` (the caller says why).
    if (!out) {
        return 1;
    }
    return write_output_files({options.csv_dir, options.plot_dir}, netlist, results, out,
                              diagnostics);
}

} // namespace tolvan
