// The DC sweep: the operating point at each value of one or two swept
// sources (the first fastest), every other source at its DC value. Each
// point starts from the previous point's solution, as the sweep walks the
// characteristic.
#include "host/analysis/analyses.h"

#include "host/netlist/steps.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

DcResult Analyses::dc(const AnalysisCard &card) {
    const Netlist &netlist = host_.netlist();
    std::vector<std::vector<double>> values;
    for (const AnalysisCard::DcSweep &sweep : card.dc) {
        values.push_back(step_values(netlist, sweep.values, ".dc"));
    }
    const std::size_t outer_count = values.size() > 1 ? values[1].size() : 1;
    if (values[0].size() * outer_count > step_limit) {
        throw InputError(netlist.where(card.line, ".dc: " + std::to_string(values[0].size()) +
                                                      " x " + std::to_string(outer_count) +
                                                      " points, more than " +
                                                      std::to_string(step_limit)));
    }
    require_dc_operating_point(card, ".dc");
    host_.set_mode(Mode::Dc);
    host_.set_time(0.0);
    circuit_.sources().set_operating_point();
    DcResult result;
    for (const AnalysisCard::DcSweep &sweep : card.dc) {
        result.sources.push_back(netlist.sources[static_cast<std::size_t>(sweep.source)].name);
    }
    const std::vector<int> nodes = kept_nodes(netlist);
    for (std::size_t o = 0; o < outer_count; ++o) {
        std::string outer_point;
        if (values.size() > 1) {
            const double v = values[1][o];
            circuit_.sources().value(static_cast<std::size_t>(card.dc[1].source)) = v;
            outer_point = ", " + result.sources[1] + " = " + format_double(v);
        }
        for (double v : values[0]) {
            circuit_.sources().value(static_cast<std::size_t>(card.dc[0].source)) = v;
            const std::string at =
                where(card, " at " + result.sources[0] + " = " + format_double(v) + outer_point);
            result.iterations.push_back(solve_real(at, result.iterations.empty()));
            host_.run_hooks();
            for (int node : nodes) {
                require_finite(at, node, circuit_.node_value(node));
            }
            result.sweep.push_back(v);
            if (values.size() > 1) {
                result.outer.push_back(values[1][o]);
            }
            for (int node : nodes) {
                result.values.push_back(circuit_.node_value(node));
            }
        }
    }
    result.columns = printed_columns(netlist, card.kind);
    return result;
}

} // namespace tolvan
