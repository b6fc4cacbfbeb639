// The operating point: every source at its DC value, every transfer at H(1).
#include "host/analysis/analyses.h"

namespace tolvan {

OpResult Analyses::op(const AnalysisCard &card) {
    require_dc_operating_point(card, ".op");
    host_.set_mode(Mode::Dc);
    circuit_.sources().set_operating_point();
    OpResult result;
    const std::string at = where(card, "");
    start_from_nodesets();
    result.iterations = solve_real(at, true);
    host_.run_hooks();
    for (int node : host_.netlist().print_nodes) {
        require_finite(at, node, circuit_.node_value(node));
        result.values.push_back(circuit_.node_value(node));
    }
    result.columns = printed_columns(host_.netlist(), card.kind);
    return result;
}

} // namespace tolvan
