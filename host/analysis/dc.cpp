// The DC sweep: the operating point at each value of one or two swept
// sources or parameters (the first fastest), every other source at its DC
// value. Each point starts from the previous point's solution, as the sweep
// walks the characteristic; the first from the .nodeset values, as an
// operating point does.
#include "host/analysis/analyses.h"

#include <stdexcept>

#include "host/netlist/steps.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

DcResult Analyses::dc(const AnalysisCard &card, const std::vector<std::optional<double>> &fixed) {
    const Netlist &netlist = host_.netlist();
    std::vector<std::vector<double>> values;
    for (std::size_t d = 0; d < card.dc.size(); ++d) {
        if (d < fixed.size() && fixed[d]) {
            values.push_back({*fixed[d]});
        } else if (card.dc[d].parameter) {
            throw std::logic_error(".dc: a swept parameter's value is set by its bind");
        } else {
            values.push_back(step_values(netlist, card.dc[d].values, ".dc"));
        }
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
        result.sources.push_back(
            sweep.parameter ? sweep.values.param
                            : netlist.sources[static_cast<std::size_t>(sweep.source)].name);
        result.parameters.push_back(sweep.parameter);
    }
    // Sets the swept source of sweep `d`, if it is one, to `v`.
    auto set = [&](std::size_t d, double v) {
        if (!card.dc[d].parameter) {
            circuit_.sources().value(static_cast<std::size_t>(card.dc[d].source)) = v;
        }
    };
    const std::vector<int> nodes = kept_nodes(netlist);
    start_from_nodesets();
    for (std::size_t o = 0; o < outer_count; ++o) {
        std::string outer_point;
        if (values.size() > 1) {
            const double v = values[1][o];
            set(1, v);
            outer_point = ", " + result.sources[1] + " = " + format_double(v);
        }
        for (double v : values[0]) {
            set(0, v);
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
